// The ways to reach a shard's miner, in the order they are tried: its public addresses (or,
// when it lists none, its local-network addresses), then its circuit-relay addresses ordered
// by the measured latency of their relays.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/encoding/multiaddr.h"
#include "uploadclient/plan.h"

namespace zelk::uploadclient {

enum class ProviderClass { kLocal = 0, kPublic = 1, kRelay = 2 };

struct ProviderChoice {
  std::string peer;                // base58 peer id
  std::vector<std::string> addrs;  // multiaddress texts, in dialling order
  ProviderClass klass = ProviderClass::kPublic;
};

// Relay peer id (base58) to the duration of the last successful connection to it.
using RelayLatencies = std::map<std::string, std::chrono::nanoseconds>;

// At most two choices: public (else local), then relay. Errors:
//   "upload client: miner peer id %q: %w"  (the untrimmed text, the decoder's cause)
//   the miner identity refusal of CheckMinerPeer (miner_identity.h)
[[nodiscard]] core::Result<std::vector<ProviderChoice>> ProvidersForShard(
    const PlanShard& shard, const RelayLatencies& latencies);

// Each text trimmed and parsed; those that fail are dropped; order kept.
std::vector<encoding::Multiaddr> ParseAddrs(const std::vector<std::string>& texts);

struct SplitAddrs {
  std::vector<std::string> local, public_;
};
// Parsable texts (trimmed for parsing, kept untrimmed) by IsLocalAddr; the rest dropped.
SplitAddrs SplitDirectAddrs(const std::vector<std::string>& texts);

// Loopback, unspecified, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared
// (100.64/10) and link-local addresses, and the DNS name localhost (or *.localhost).
bool IsLocalAddr(const encoding::Multiaddr& addr);

// Known relays first, fastest first; the rest in the plan's order (a stable sort).
std::vector<std::string> OrderRelayAddrs(const std::vector<std::string>& addrs,
                                         const RelayLatencies& latencies);

// The relay of a circuit address: the peer id of its first /p2p/ component, when the address
// also has a /p2p-circuit component; nothing otherwise.
std::optional<std::string> RelayPeerFromCircuit(std::string_view text);

struct PeerInfo {
  std::string peer;                // base58 peer id
  std::vector<std::string> addrs;  // the address without its /p2p/ part (empty when none)
};
// A text with a trailing /p2p/<id>. Errors: the multiaddress parser's, and
// "address %s has no /p2p/ component".
[[nodiscard]] core::Result<PeerInfo> PeerInfoOf(std::string_view text);

}  // namespace zelk::uploadclient
