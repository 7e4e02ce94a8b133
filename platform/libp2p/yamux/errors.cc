/*
 * Pairs each yamux error kind with its text, so callers can test the kind with Is, as
 * Session::ReadLoop does, instead of comparing strings.
 */
#include "platform/libp2p/yamux/errors.h"

#include <string>

namespace zelk::libp2p::yamux {

core::Error SessionShutdownError() {
  return core::Error::OfKind(kSessionShutdown, "yamux: session shutdown");
}
core::Error RemoteGoAwayError() {
  return core::Error::OfKind(kRemoteGoAway, "yamux: remote end is not accepting connections");
}
core::Error RecvWindowExceededError() {
  return core::Error::OfKind(kRecvWindowExceeded, "yamux: receive window exceeded");
}
core::Error ProtocolError(std::string_view what) {
  return core::Error::OfKind(kProtocolError, "yamux: protocol error: " + std::string(what));
}

}  // namespace zelk::libp2p::yamux
