// Reading helpers over any byte stream, and the length-prefixed message that several
// protocols share:
//   message := uvarint(L) L bytes      (multiformats unsigned varint, minimal, at most 9 bytes)
#pragma once

#include <cstdint>
#include <span>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/byte_stream.h"

namespace zelk::libp2p {

// Fills buf; an end of stream before that is kUnexpectedEof ("unexpected EOF"), or the EOF
// error ("EOF", identity kEof) when no byte at all was read.
[[nodiscard]] core::Status ReadFull(ByteStream& s, std::span<uint8_t> buf);
// One unsigned varint, read a byte at a time so nothing after it is consumed. Errors: the
// stream's, and the varint errors of platform/encoding.
[[nodiscard]] core::Result<uint64_t> ReadUvarint(ByteStream& s);
// One message of at most max_size bytes. Errors: the stream's, and
// "message size %d exceeds the maximum of %d" (kMessageTooLarge).
[[nodiscard]] core::Result<core::Bytes> ReadLengthPrefixed(ByteStream& s, size_t max_size);
[[nodiscard]] core::Status WriteLengthPrefixed(ByteStream& s, core::ByteView message);
// The message's bytes as written by WriteLengthPrefixed.
core::Bytes LengthPrefixed(core::ByteView message);

inline constexpr core::ErrorKind kEof{"libp2p", 5};
inline constexpr core::ErrorKind kMessageTooLarge{"libp2p", 6};

}  // namespace zelk::libp2p
