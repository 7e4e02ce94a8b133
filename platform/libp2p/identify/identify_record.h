// The identify record (libp2p.identify.pb.Identify), sent as one length-prefixed message:
//   message := uvarint(len) Identify
//   Identify := protocolVersion(5) agentVersion(6) publicKey(1: key record)
//               listenAddrs(2: binary multiaddrs, repeated) observedAddr(4: binary multiaddr)
//               protocols(3: repeated) signedPeerRecord(8: not read)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/crypto/public_key.h"

namespace zelk::libp2p::identify {

inline constexpr std::string_view kProtocolVersion = "ipfs/0.1.0";
// The largest record read.
inline constexpr size_t kMaxRecordSize = 64 * 1024;

struct IdentifyRecord {
  std::string protocol_version;
  std::string agent_version;
  std::optional<PublicKey> public_key;
  std::vector<std::string> listen_addrs;  // multiaddress texts
  std::string observed_addr;              // multiaddress text, or empty
  std::vector<std::string> protocols;
};

// Addresses that do not parse are left out.
core::Bytes EncodeIdentify(const IdentifyRecord& record);
// Errors: "identify: %w" (the message decoder), "identify: public key: %w". Addresses that
// do not decode, and empty ones, are skipped, as peers send addresses of transports we do not
// know.
[[nodiscard]] core::Result<IdentifyRecord> DecodeIdentify(core::ByteView bytes);

}  // namespace zelk::libp2p::identify
