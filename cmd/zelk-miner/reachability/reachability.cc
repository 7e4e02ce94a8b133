/*
 * Judges whether the host part of a multiaddress can be dialed from outside, and builds on that to
 * sum up a miner's addresses and endpoint in one word.
 */
#include "cmd/zelk-miner/reachability/reachability.h"

#include "cmd/zelk-miner/text/lower_text.h"
#include "platform/core/strconv.h"
#include "platform/encoding/ip_address.h"
#include "platform/encoding/multiaddr.h"
#include "x/storage/types/peer/endpoint.h"

namespace zelk::miner {
namespace {

constexpr uint32_t kIp4 = 4, kIp6 = 41, kDns = 53, kDns4 = 54, kDns6 = 55;

bool Relayed(std::string_view addr) { return addr.find(kCircuitMarker) != std::string_view::npos; }

}  // namespace

bool DialablePeerAddr(std::string_view text) {
  auto ma = encoding::Multiaddr::Parse(text);
  if (!ma) return false;
  // The first IP component found settles the answer, ip4 before ip6, and DNS names are looked at
  // only when there is none.
  for (uint32_t code : {kIp4, kIp6}) {
    if (const auto* c = ma->FirstOf(code)) {
      auto ip = encoding::IpAddress::Parse(c->ValueText());
      if (!ip) return false;
      return !(ip->IsLoopback() || ip->IsUnspecified() || ip->IsPrivate() ||
               ip->IsLinkLocalUnicast() || ip->IsLinkLocalMulticast());
    }
  }
  for (uint32_t code : {kDns, kDns4, kDns6}) {
    if (const auto* c = ma->FirstOf(code)) {
      const std::string name = LowerAscii(core::TrimSpace(c->ValueText()));
      return !(name.empty() || name == "localhost" || name.ends_with(".localhost"));
    }
  }
  return false;
}

std::string ReachabilityOf(const std::vector<std::string>& addrs, std::string_view endpoint) {
  // A relayed address is skipped because the IP it starts with is the relay's: a public one would
  // otherwise pass for a direct way to the miner.
  for (const auto& a : addrs) {
    if (!Relayed(a) && DialablePeerAddr(a)) return "direct";
  }
  for (const auto& a : addrs) {
    if (Relayed(a)) return "relay";
  }
  if (storage::EndpointUsable(endpoint)) return "endpoint";
  return "none";
}

}  // namespace zelk::miner
