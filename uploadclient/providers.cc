/*
 * Turns one shard of an upload plan into at most two ways of reaching its miner, each a peer id
 * with address texts. ProvidersForShard first settles the miner's identity, so no address of a
 * refused peer is handed on; then it picks the direct addresses and finally the relay ones, sorted
 * by OrderRelayAddrs. A bad peer id is an error, while an address text that does not parse is
 * dropped without a word. The functions keep no state between calls: latencies come in from the
 * caller on each call.
 */
#include "uploadclient/providers.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/ip_address.h"
#include "platform/libp2p/peer/peer_id.h"
#include "uploadclient/miner_identity.h"

namespace zelk::uploadclient {
namespace {

bool InV4(const std::array<uint8_t, 4>& ip, uint8_t a, uint8_t b, int bits) {
  const uint32_t v = (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
  const uint32_t net = (uint32_t{a} << 24) | (uint32_t{b} << 16);
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for zero bits.
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (v & mask) == (net & mask);
}

bool LocalV4(const std::array<uint8_t, 4>& ip) {
  return InV4(ip, 127, 0, 8) || InV4(ip, 10, 0, 8) || InV4(ip, 100, 64, 10) ||
         InV4(ip, 172, 16, 12) || InV4(ip, 192, 168, 16) || InV4(ip, 169, 254, 16);
}

bool LocalV6(const std::array<uint8_t, 16>& b) {
  const bool loopback = std::all_of(b.begin(), b.end() - 1, [](uint8_t x) { return x == 0; }) &&
                        b[15] == 1;
  // Masking with 0xfe lets both fc and fd through (fc00::/7); masking with 0xc0 keeps two bits, so
  // fe80 to febf match (fe80::/10).
  return loopback || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

// Looks at the text only and resolves nothing. The dot in the suffix keeps a name like
// notlocalhost out.
bool LocalName(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char matters: tolower is undefined for a negative char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "localhost" || lower.ends_with(".localhost");
}

// The length is checked before the bytes are indexed, so any other protocol or size gives nothing.
std::optional<encoding::IpAddress> IpOf(const encoding::MultiaddrComponent& c) {
  if (c.protocol->code == encoding::kProtoIp4 && c.value.size() == 4) {
    return encoding::IpAddress::FromV4({c.value[0], c.value[1], c.value[2], c.value[3]});
  }
  if (c.protocol->code == encoding::kProtoIp6 && c.value.size() == 16) {
    std::array<uint8_t, 16> b{};
    std::copy(c.value.begin(), c.value.end(), b.begin());
    return encoding::IpAddress::FromV16(b);
  }
  return std::nullopt;
}

}  // namespace

// Judges by the first component after any leading zone, as in /ip6zone/eth0/ip6/fe80::1. A circuit
// address is therefore judged by its relay's IP, not by the peer behind it.
bool IsLocalAddr(const encoding::Multiaddr& addr) {
  const auto& comps = addr.components();
  size_t i = 0;
  while (i < comps.size() && comps[i].protocol->code == encoding::kProtoIp6Zone) ++i;
  if (i == comps.size()) return false;
  const encoding::MultiaddrComponent& first = comps[i];
  switch (first.protocol->code) {
    case encoding::kProtoIp4:
      if (first.value.size() == 4 &&
          LocalV4({first.value[0], first.value[1], first.value[2], first.value[3]})) {
        return true;
      }
      break;
    case encoding::kProtoIp6:
      if (auto ip = IpOf(first); ip && LocalV6(ip->bytes16())) return true;
      break;
    case encoding::kProtoDns:
    case encoding::kProtoDns4:
    case encoding::kProtoDns6:
    case encoding::kProtoDnsaddr:
      return LocalName(first.ValueText());
    default:
      break;
  }
  const auto ip = IpOf(first);
  return ip && (ip->IsLoopback() || ip->IsUnspecified() || ip->IsLinkLocalUnicast());
}

std::vector<encoding::Multiaddr> ParseAddrs(const std::vector<std::string>& texts) {
  std::vector<encoding::Multiaddr> out;
  for (const std::string& t : texts) {
    if (auto ma = encoding::Multiaddr::Parse(core::TrimSpace(t))) out.push_back(std::move(*ma));
  }
  return out;
}

SplitAddrs SplitDirectAddrs(const std::vector<std::string>& texts) {
  SplitAddrs out;
  for (const std::string& t : texts) {
    auto ma = encoding::Multiaddr::Parse(core::TrimSpace(t));
    if (!ma) continue;
    (IsLocalAddr(*ma) ? out.local : out.public_).push_back(t);
  }
  return out;
}

std::optional<std::string> RelayPeerFromCircuit(std::string_view text) {
  auto ma = encoding::Multiaddr::Parse(core::TrimSpace(text));
  if (!ma || ma->FirstOf(encoding::kProtoP2pCircuit) == nullptr) return std::nullopt;
  // In /ip4/.../p2p/R/p2p-circuit/p2p/M the relay R stands before the miner M, so the first match
  // is the relay.
  const encoding::MultiaddrComponent* p2p = ma->FirstOf(encoding::kProtoP2p);
  if (p2p == nullptr) return std::nullopt;
  auto peer = libp2p::PeerId::FromBytes(p2p->value);
  if (!peer) return std::nullopt;
  std::string id = peer->ToString();
  if (id.empty()) return std::nullopt;
  return id;
}

// With A and D unknown, B at 80 ms and C at 20 ms, the order A, B, C, D becomes C, B, A, D.
std::vector<std::string> OrderRelayAddrs(const std::vector<std::string>& addrs,
                                         const RelayLatencies& latencies) {
  struct Item {
    std::string raw;
    // Means something only when known is true.
    std::chrono::nanoseconds lat{0};
    bool known = false;
  };
  std::vector<Item> items;
  for (const std::string& a : addrs) {
    Item item{a};
    if (auto relay = RelayPeerFromCircuit(a)) {
      if (auto it = latencies.find(*relay); it != latencies.end()) {
        item.lat = it->second;
        item.known = true;
      }
    }
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
    if (x.known != y.known) return x.known;
    // Two unknown items compare as equal, which leaves their order to the stable sort.
    return x.known && x.lat < y.lat;
  });
  std::vector<std::string> out;
  for (Item& i : items) out.push_back(std::move(i.raw));
  return out;
}

core::Result<PeerInfo> PeerInfoOf(std::string_view text) {
  ASSIGN_OR_RETURN(const encoding::Multiaddr ma, encoding::Multiaddr::Parse(core::TrimSpace(text)));
  const encoding::P2pSplit split = ma.SplitP2p();
  if (!split.peer_id) return core::Fail("address " + ma.ToString() + " has no /p2p/ component");
  PeerInfo info{split.peer_id_text, {}};
  // A bare /p2p/ address has no transport part, so addrs stays empty.
  if (!split.transport.empty()) info.addrs.push_back(split.transport.ToString());
  return info;
}

core::Result<std::vector<ProviderChoice>> ProvidersForShard(const PlanShard& shard,
                                                           const RelayLatencies& latencies) {
  auto peer = libp2p::PeerId::Parse(core::TrimSpace(shard.PeerID));
  if (!peer) {
    return core::Fail(core::Error::Wrap(
        "upload client: miner peer id " + core::Quote(shard.PeerID), peer.error()));
  }
  RETURN_IF_ERROR(CheckMinerPeer(*peer, shard.MinerEVM));
  const std::string id = peer->ToString();
  std::vector<std::string> local = shard.LocalAddrs, pub = shard.PublicAddrs;
  // DirectAddrs is a fallback: it is split by IsLocalAddr only when the plan gives neither sorted
  // list.
  if (local.empty() && pub.empty()) {
    SplitAddrs split = SplitDirectAddrs(shard.DirectAddrs);
    local = std::move(split.local);
    pub = std::move(split.public_);
  }
  // Prints the parsed form, so stray spaces in the plan's texts do not reach the dialer.
  auto texts = [](const std::vector<encoding::Multiaddr>& addrs) {
    std::vector<std::string> out;
    for (const auto& a : addrs) out.push_back(a.ToString());
    return out;
  };
  std::vector<ProviderChoice> out;
  if (!pub.empty()) {
    if (auto addrs = ParseAddrs(pub); !addrs.empty()) {
      out.push_back({id, texts(addrs), ProviderClass::kPublic});
    }
  } else if (!local.empty()) {
    if (auto addrs = ParseAddrs(local); !addrs.empty()) {
      out.push_back({id, texts(addrs), ProviderClass::kLocal});
    }
  }
  if (!shard.RelayAddrs.empty()) {
    // Sorting comes first; ParseAddrs keeps that order while it drops unreadable texts.
    if (auto addrs = ParseAddrs(OrderRelayAddrs(shard.RelayAddrs, latencies)); !addrs.empty()) {
      out.push_back({id, texts(addrs), ProviderClass::kRelay});
    }
  }
  return out;
}

}  // namespace zelk::uploadclient
