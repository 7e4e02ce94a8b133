/*
 * Builds exact-length reads on a stream whose Read may return fewer bytes than asked, then varints
 * on those reads, and length-prefixed messages on both.
 */
#include "platform/libp2p/stream_io.h"

#include <string>

#include "platform/core/status_macros.h"
#include "platform/encoding/varint.h"
#include "platform/libp2p/errors.h"

namespace zelk::libp2p {

core::Status ReadFull(ByteStream& s, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ASSIGN_OR_RETURN(size_t n, s.Read(buf.subspan(got)));
    if (n == 0) {
      // Lets a caller tell a stream that ended before the read began from one cut off partway
      // through it.
      if (got == 0) return core::Fail(core::Error::OfKind(kEof, "EOF"));
      return core::Fail(UnexpectedEofError());
    }
    got += n;
  }
  return {};
}

core::Result<uint64_t> ReadUvarint(ByteStream& s) {
  uint8_t buf[encoding::kMaxUvarintLength];
  for (size_t i = 0; i < sizeof buf; ++i) {
    RETURN_IF_ERROR(ReadFull(s, std::span<uint8_t>(buf + i, 1)));
    // A clear top bit marks the last byte: for AC 02 the loop goes on after AC, stops at 02 and
    // decodes the two bytes to 300.
    if ((buf[i] & 0x80) == 0) {
      ASSIGN_OR_RETURN(auto v, encoding::ReadUvarint(core::ByteView(buf, i + 1)));
      return v.value;
    }
  }
  // Nine bytes with the continuation bit: the decoder names the error.
  ASSIGN_OR_RETURN(auto v, encoding::ReadUvarint(core::ByteView(buf, sizeof buf)));
  return v.value;
}

core::Result<core::Bytes> ReadLengthPrefixed(ByteStream& s, size_t max_size) {
  ASSIGN_OR_RETURN(uint64_t size, ReadUvarint(s));
  // Checked before the buffer is allocated, so the length a peer announces cannot make it larger
  // than max_size.
  if (size > max_size) {
    return core::Fail(core::Error::OfKind(
        kMessageTooLarge, "message size " + std::to_string(size) + " exceeds the maximum of " +
                              std::to_string(max_size)));
  }
  core::Bytes out(size);
  if (size > 0) RETURN_IF_ERROR(ReadFull(s, out));
  return out;
}

core::Bytes LengthPrefixed(core::ByteView message) {
  core::Bytes out;
  out.reserve(message.size() + encoding::kMaxUvarintLength);
  // Messages here are far below 2^32 bytes.
  encoding::AppendUvarint(out, static_cast<uint32_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

// Prefix and body go out in a single Write.
core::Status WriteLengthPrefixed(ByteStream& s, core::ByteView message) {
  return s.Write(LengthPrefixed(message));
}

}  // namespace zelk::libp2p
