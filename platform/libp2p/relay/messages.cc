/*
 * Encodes, decodes and moves hop and stop messages as length-prefixed protobuf over a byte stream,
 * with one pair of templates serving both message types.
 */
#include "platform/libp2p/relay/messages.h"

#include "platform/core/status_macros.h"
#include "platform/libp2p/relay/errors.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::relay {
namespace {

// Field 1, varint: the tag byte 0x08 and the value 0.
constexpr uint8_t kZeroType[] = {0x08, 0x00};

template <typename M>
core::Bytes EncodeWithType(const M& msg) {
  // Messages of ours always encode: texts, byte strings and enums cannot fail.
  auto bytes = msg.Marshal();
  core::Bytes out = bytes ? std::move(*bytes) : core::Bytes();
  // Marshal leaves a zero type out, so it is put in front by hand; a message with nothing else set
  // becomes the two bytes 08 00. Other types are already in the bytes and must not be added twice.
  if (static_cast<int32_t>(msg.Type) == 0) out.insert(out.begin(), kZeroType, kZeroType + 2);
  return out;
}

template <typename M>
core::Result<M> Decode(core::ByteView bytes) {
  M msg;
  if (auto st = msg.Unmarshal(bytes); !st) {
    // The malformed kind lets a caller tell undecodable bytes from a failed stream;
    // RelayClient::HandleStop answers only the former.
    return core::Fail(MalformedMessageError(st.error().Text()));
  }
  return msg;
}

}  // namespace

core::Bytes EncodeHop(const pb::HopMessage& msg) { return EncodeWithType(msg); }
core::Bytes EncodeStop(const pb::StopMessage& msg) { return EncodeWithType(msg); }
core::Result<pb::HopMessage> DecodeHop(core::ByteView bytes) {
  return Decode<pb::HopMessage>(bytes);
}
core::Result<pb::StopMessage> DecodeStop(core::ByteView bytes) {
  return Decode<pb::StopMessage>(bytes);
}

core::Result<pb::HopMessage> ReadHop(ByteStream& s) {
  ASSIGN_OR_RETURN(auto bytes, ReadLengthPrefixed(s, kMaxMessageSize));
  return DecodeHop(bytes);
}

core::Result<pb::StopMessage> ReadStop(ByteStream& s) {
  ASSIGN_OR_RETURN(auto bytes, ReadLengthPrefixed(s, kMaxMessageSize));
  return DecodeStop(bytes);
}

core::Status WriteHop(ByteStream& s, const pb::HopMessage& msg) {
  return WriteLengthPrefixed(s, EncodeHop(msg));
}

core::Status WriteStop(ByteStream& s, const pb::StopMessage& msg) {
  return WriteLengthPrefixed(s, EncodeStop(msg));
}

}  // namespace zelk::libp2p::relay
