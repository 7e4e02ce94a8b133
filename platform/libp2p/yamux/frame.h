// yamux frames (protocol id "/yamux/1.0.0"):
//   header := version(1) = 0, type(1), flags(2), stream id(4), length(4)    all big-endian
//   type   0 data           length = payload bytes that follow the header
//          1 window update  length = receive window credit added
//          2 ping           length = opaque value echoed back (flags SYN, then ACK)
//          3 go away        length = reason: 0 normal, 1 protocol error, 2 internal error
//   flags  SYN 1 (opens a stream), ACK 2 (accepts it), FIN 4 (half close), RST 8 (reset)
// Stream id 0 is the session itself (ping, go away). The dialling side opens odd ids, the
// listening side even ids.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::libp2p::yamux {

inline constexpr std::string_view kYamuxProtocolId = "/yamux/1.0.0";
inline constexpr size_t kHeaderSize = 12;
inline constexpr uint8_t kVersion = 0;

enum class FrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

inline constexpr uint16_t kFlagSyn = 1;
inline constexpr uint16_t kFlagAck = 2;
inline constexpr uint16_t kFlagFin = 4;
inline constexpr uint16_t kFlagRst = 8;

inline constexpr uint32_t kGoAwayNormal = 0;
inline constexpr uint32_t kGoAwayProtocolError = 1;
inline constexpr uint32_t kGoAwayInternalError = 2;

struct FrameHeader {
  FrameType type = FrameType::kData;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;
  bool operator==(const FrameHeader&) const = default;
};

std::array<uint8_t, kHeaderSize> EncodeHeader(const FrameHeader& header);
// Errors: "yamux: invalid protocol version %d", "yamux: invalid frame type %d".
// `bytes` must hold kHeaderSize bytes.
[[nodiscard]] core::Result<FrameHeader> DecodeHeader(core::ByteView bytes);

}  // namespace zelk::libp2p::yamux
