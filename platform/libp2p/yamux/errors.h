// The errors of yamux sessions (codespace "libp2p/yamux"); stream ends use the shared kinds
// of platform/libp2p/errors.h (kReset, kClosed, kDeadlineExceeded).
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::libp2p::yamux {

inline constexpr std::string_view kYamuxCodespace = "libp2p/yamux";
// "yamux: session shutdown": the session ended (closed here, by the remote, or by a fault).
inline constexpr core::ErrorKind kSessionShutdown{kYamuxCodespace, 1};
// "yamux: remote end is not accepting connections": the remote sent go away.
inline constexpr core::ErrorKind kRemoteGoAway{kYamuxCodespace, 2};
// "yamux: receive window exceeded": the remote sent more than the window it was given.
inline constexpr core::ErrorKind kRecvWindowExceeded{kYamuxCodespace, 3};
// "yamux: protocol error: %s": a frame that breaks the protocol (bad id, duplicate SYN).
inline constexpr core::ErrorKind kProtocolError{kYamuxCodespace, 4};

core::Error SessionShutdownError();
core::Error RemoteGoAwayError();
core::Error RecvWindowExceededError();
core::Error ProtocolError(std::string_view what);

}  // namespace zelk::libp2p::yamux
