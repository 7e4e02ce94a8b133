// The message of "/ipfs/kad/1.0.0" (libp2p.kad.pb.Message) in the form the DHT works with, and
// its framing: every request and every answer is one length-prefixed message
//   frame := uvarint(len) Message        len at most kMaxMessageSize
// A stream may carry several request and answer pairs in turn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/byte_stream.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p::kad {

inline constexpr std::string_view kKadProtocol = "/ipfs/kad/1.0.0";
// The largest message read (libp2p's network message limit).
inline constexpr size_t kMaxMessageSize = 4 << 20;

enum class MessageType : int32_t {
  kPutValue = 0,
  kGetValue = 1,
  kAddProvider = 2,
  kGetProviders = 3,
  kFindNode = 4,
  kPing = 5,
};
// "PUT_VALUE", "FIND_NODE", ...; "TYPE(%d)" for a number the protocol does not name.
std::string TypeName(MessageType type);

// A peer as messages carry it: its id and its addresses (multiaddress texts, without /p2p).
struct PeerRecord {
  PeerId id;
  std::vector<std::string> addrs;
};

struct KadMessage {
  MessageType type = MessageType::kPing;
  core::Bytes key;
  bool has_record = false;  // a value record was attached (PUT_VALUE / GET_VALUE)
  std::vector<PeerRecord> closer;
  std::vector<PeerRecord> providers;
};
// A message of `type` with `key` and no peers.
KadMessage MakeMessage(MessageType type, core::Bytes key = {});

// Addresses that do not parse are left out.
core::Bytes EncodeMessage(const KadMessage& message);
// Errors: kBadMessage with the decoder's text. Peer entries whose id is not a peer id are
// skipped, as are addresses that do not decode (peers send transports we do not know).
[[nodiscard]] core::Result<KadMessage> DecodeMessage(core::ByteView bytes);

// Errors: the stream's, the frame's ("message size %d exceeds the maximum of %d") and
// DecodeMessage's.
[[nodiscard]] core::Result<KadMessage> ReadMessage(ByteStream& stream);
[[nodiscard]] core::Status WriteMessage(ByteStream& stream, const KadMessage& message);

}  // namespace zelk::libp2p::kad
