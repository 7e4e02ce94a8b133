/*
 * Translates between the DHT's own message struct and its protobuf form, and carries messages over
 * a stream as length-prefixed frames. Writing encodes the struct and frames the bytes; reading
 * takes one frame of bounded size and decodes it. Peer ids and addresses are converted on the way,
 * and entries that do not convert are skipped instead of failing the whole message.
 */
#include "platform/libp2p/kad/message.h"

#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/kad/errors.h"
#include "platform/libp2p/stream_io.h"
#include "proto/libp2p/kad/dht.zpb.h"

namespace zelk::libp2p::kad {
namespace {

namespace pb = ::libp2p::kad::pb;

std::vector<pb::PeerInfo> ToPb(const std::vector<PeerRecord>& peers) {
  std::vector<pb::PeerInfo> out;
  out.reserve(peers.size());
  for (const auto& p : peers) {
    pb::PeerInfo info;
    info.Id = p.id.bytes();
    for (const auto& a : p.addrs) {
      // Addresses travel in binary multiaddr form. Text that does not parse is left out, but the
      // peer is still sent, possibly with no addresses.
      if (auto ma = encoding::Multiaddr::Parse(a)) info.Addrs.push_back(ma->Bytes());
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<PeerRecord> FromPb(const std::vector<pb::PeerInfo>& infos) {
  std::vector<PeerRecord> out;
  for (const auto& info : infos) {
    auto id = PeerId::FromBytes(info.Id);
    // An unreadable id drops that peer alone, so the result may be shorter than the input;
    // unreadable or empty addresses are dropped one by one.
    if (!id) continue;
    PeerRecord p{std::move(*id), {}};
    for (const auto& a : info.Addrs) {
      auto ma = encoding::Multiaddr::FromBytes(a);
      if (ma && !ma->empty()) p.addrs.push_back(ma->ToString());
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::string TypeName(MessageType type) {
  switch (type) {
    case MessageType::kPutValue: return "PUT_VALUE";
    case MessageType::kGetValue: return "GET_VALUE";
    case MessageType::kAddProvider: return "ADD_PROVIDER";
    case MessageType::kGetProviders: return "GET_PROVIDERS";
    case MessageType::kFindNode: return "FIND_NODE";
    case MessageType::kPing: return "PING";
  }
  // Reached by a number outside the enum, which decoding lets through: 42 gives "TYPE(42)".
  return "TYPE(" + std::to_string(static_cast<int32_t>(type)) + ")";
}

KadMessage MakeMessage(MessageType type, core::Bytes key) {
  KadMessage m;
  m.type = type;
  m.key = std::move(key);
  return m;
}

core::Bytes EncodeMessage(const KadMessage& m) {
  pb::Message msg;
  msg.Type = static_cast<pb::MessageType>(m.type);
  msg.Key = m.key;
  msg.CloserPeers = ToPb(m.closer);
  msg.ProviderPeers = ToPb(m.providers);
  // Byte strings and repeated messages of byte strings always encode.
  auto bytes = msg.Marshal();
  return bytes ? std::move(*bytes) : core::Bytes();
}

core::Result<KadMessage> DecodeMessage(core::ByteView bytes) {
  pb::Message msg;
  if (auto st = msg.Unmarshal(bytes); !st) {
    return KadFail(KadReason::kBadMessage, {st.error().Text()});
  }
  KadMessage m;
  m.type = static_cast<MessageType>(msg.Type);
  m.key = std::move(msg.Key);
  // Only the presence of a record is kept, not its content, and encoding does not write one back.
  m.has_record = msg.Record.has_value();
  m.closer = FromPb(msg.CloserPeers);
  m.providers = FromPb(msg.ProviderPeers);
  return m;
}

core::Result<KadMessage> ReadMessage(ByteStream& stream) {
  // A failed or oversized read returns here, before any decoding.
  ASSIGN_OR_RETURN(core::Bytes frame, ReadLengthPrefixed(stream, kMaxMessageSize));
  return DecodeMessage(frame);
}

core::Status WriteMessage(ByteStream& stream, const KadMessage& message) {
  return WriteLengthPrefixed(stream, EncodeMessage(message));
}

}  // namespace zelk::libp2p::kad
