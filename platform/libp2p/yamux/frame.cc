/*
 * Converts frame headers to and from their 12 big-endian bytes. Decoding checks the version and
 * type only; flags, stream id and length are left to the session.
 */
#include "platform/libp2p/yamux/frame.h"

#include <string>

#include "platform/core/check.h"

namespace zelk::libp2p::yamux {

std::array<uint8_t, kHeaderSize> EncodeHeader(const FrameHeader& h) {
  return {kVersion,
          static_cast<uint8_t>(h.type),
          static_cast<uint8_t>(h.flags >> 8),
          static_cast<uint8_t>(h.flags),
          static_cast<uint8_t>(h.stream_id >> 24),
          static_cast<uint8_t>(h.stream_id >> 16),
          static_cast<uint8_t>(h.stream_id >> 8),
          static_cast<uint8_t>(h.stream_id),
          static_cast<uint8_t>(h.length >> 24),
          static_cast<uint8_t>(h.length >> 16),
          static_cast<uint8_t>(h.length >> 8),
          static_cast<uint8_t>(h.length)};
}

core::Result<FrameHeader> DecodeHeader(core::ByteView b) {
  // A short buffer is the caller's mistake, not bad input from the peer, so it is not reported as
  // an error result.
  ZELK_CHECK(b.size() >= kHeaderSize);
  if (b[0] != kVersion) {
    return core::Fail("yamux: invalid protocol version " + std::to_string(b[0]));
  }
  // Keeps the cast to FrameType below within the named values.
  if (b[1] > static_cast<uint8_t>(FrameType::kGoAway)) {
    return core::Fail("yamux: invalid frame type " + std::to_string(b[1]));
  }
  auto u32 = [&](size_t at) {
    // Widening first keeps the shifts unsigned; a bare byte would promote to signed int.
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
  };
  return FrameHeader{static_cast<FrameType>(b[1]), static_cast<uint16_t>((b[2] << 8) | b[3]),
                     u32(4), u32(8)};
}

}  // namespace zelk::libp2p::yamux
