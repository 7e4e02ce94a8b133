// The circuit relay v2 protocols and their messages (proto/libp2p/relay/circuit.proto):
//   hop  "/libp2p/circuit/relay/0.2.0/hop":  client to relay: RESERVE or CONNECT; relay
//        answers STATUS (with the reservation, or the circuit's limit).
//   stop "/libp2p/circuit/relay/0.2.0/stop": relay to the reserved peer: CONNECT naming the
//        source peer; the peer answers STATUS. After STATUS OK on both legs the streams carry
//        the relayed connection's bytes.
// Each message is uvarint(L) followed by L bytes, L at most kMaxMessageSize.
#pragma once

#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/byte_stream.h"
#include "proto/libp2p/relay/circuit.zpb.h"

namespace zelk::libp2p::relay {

namespace pb = ::libp2p::relay::pb;

inline constexpr std::string_view kHopProtocol = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kStopProtocol = "/libp2p/circuit/relay/0.2.0/stop";
inline constexpr size_t kMaxMessageSize = 4096;

// The message's bytes with the type field always written (libp2p's schema requires it, and
// its zero values RESERVE and CONNECT would be left out otherwise).
core::Bytes EncodeHop(const pb::HopMessage& msg);
core::Bytes EncodeStop(const pb::StopMessage& msg);
// Errors: MalformedMessageError with the decoder's text.
[[nodiscard]] core::Result<pb::HopMessage> DecodeHop(core::ByteView bytes);
[[nodiscard]] core::Result<pb::StopMessage> DecodeStop(core::ByteView bytes);

// One length-prefixed message on a stream. Errors: the stream's and the decoders'.
[[nodiscard]] core::Result<pb::HopMessage> ReadHop(ByteStream& s);
[[nodiscard]] core::Result<pb::StopMessage> ReadStop(ByteStream& s);
[[nodiscard]] core::Status WriteHop(ByteStream& s, const pb::HopMessage& msg);
[[nodiscard]] core::Status WriteStop(ByteStream& s, const pb::StopMessage& msg);

}  // namespace zelk::libp2p::relay
