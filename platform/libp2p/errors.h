// The errors every libp2p layer shares (codespace "libp2p"): the ends of a byte stream and of a
// wait. Layers add their own reasons in their folders; these are the ones callers test for.
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::libp2p {

inline constexpr std::string_view kLibp2pCodespace = "libp2p";

// "i/o deadline reached": a read, write or wait ran past its deadline.
inline constexpr core::ErrorKind kDeadlineExceeded{kLibp2pCodespace, 1};
// "use of closed network connection": the local side closed the connection or stream.
inline constexpr core::ErrorKind kClosed{kLibp2pCodespace, 2};
// "stream reset": the stream was reset by either side, or its connection ended.
inline constexpr core::ErrorKind kReset{kLibp2pCodespace, 3};
// "unexpected EOF": the stream ended before an expected number of bytes.
inline constexpr core::ErrorKind kUnexpectedEof{kLibp2pCodespace, 4};

core::Error DeadlineError();
core::Error ClosedError();
core::Error ResetError();
core::Error UnexpectedEofError();

}  // namespace zelk::libp2p
