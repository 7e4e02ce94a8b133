/*
 * Builds the shared libp2p errors, each tagged with its kind so that callers can test for the
 * cause instead of comparing texts.
 */
#include "platform/libp2p/errors.h"

namespace zelk::libp2p {

core::Error DeadlineError() { return core::Error::OfKind(kDeadlineExceeded, "i/o deadline reached"); }
core::Error ClosedError() {
  return core::Error::OfKind(kClosed, "use of closed network connection");
}
core::Error ResetError() { return core::Error::OfKind(kReset, "stream reset"); }
core::Error UnexpectedEofError() { return core::Error::OfKind(kUnexpectedEof, "unexpected EOF"); }

}  // namespace zelk::libp2p
