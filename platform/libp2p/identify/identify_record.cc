/*
 * Translates between IdentifyRecord, which holds addresses as text, and the protobuf message,
 * which holds them as binary multiaddrs.
 */
#include "platform/libp2p/identify/identify_record.h"

#include "platform/encoding/multiaddr.h"
#include "proto/libp2p/identify/identify.zpb.h"

namespace zelk::libp2p::identify {

core::Bytes EncodeIdentify(const IdentifyRecord& r) {
  ::libp2p::identify::pb::Identify msg;
  msg.ProtocolVersion = r.protocol_version;
  msg.AgentVersion = r.agent_version;
  // Without a key the field stays empty, which DecodeIdentify reads back as no key.
  if (r.public_key) msg.PublicKey = r.public_key->Record();
  for (const auto& a : r.listen_addrs) {
    if (auto ma = encoding::Multiaddr::Parse(a)) msg.ListenAddrs.push_back(ma->Bytes());
  }
  if (auto ma = encoding::Multiaddr::Parse(r.observed_addr)) msg.ObservedAddr = ma->Bytes();
  msg.Protocols = r.protocols;
  // Texts and byte strings always encode.
  auto bytes = msg.Marshal();
  return bytes ? std::move(*bytes) : core::Bytes();
}

core::Result<IdentifyRecord> DecodeIdentify(core::ByteView bytes) {
  ::libp2p::identify::pb::Identify msg;
  if (auto st = msg.Unmarshal(bytes); !st) {
    return core::Fail(core::Error::Wrap("identify", st.error()));
  }
  IdentifyRecord r;
  r.protocol_version = std::move(msg.ProtocolVersion);
  r.agent_version = std::move(msg.AgentVersion);
  if (!msg.PublicKey.empty()) {
    auto key = PublicKey::FromRecord(msg.PublicKey);
    // A key that does not decode fails the whole record, unlike an address, which is only skipped:
    // the key is what the service compares with the peer's id.
    if (!key) return core::Fail(core::Error::Wrap("identify: public key", key.error()));
    r.public_key = std::move(*key);
  }
  for (const auto& a : msg.ListenAddrs) {
    auto ma = encoding::Multiaddr::FromBytes(a);
    // One unknown address costs only itself: of three addresses with the second undecodable, the
    // first and third are kept in order.
    if (ma && !ma->empty()) r.listen_addrs.push_back(ma->ToString());
  }
  if (!msg.ObservedAddr.empty()) {
    auto ma = encoding::Multiaddr::FromBytes(msg.ObservedAddr);
    if (ma && !ma->empty()) r.observed_addr = ma->ToString();
  }
  r.protocols = std::move(msg.Protocols);
  return r;
}

}  // namespace zelk::libp2p::identify
