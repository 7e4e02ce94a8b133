/*
 * Judges IP addresses and multiaddrs against address classes and a list of blocked networks, and
 * reads the allowance that makes exceptions. ParseCidr builds the networks, and Cidr::Contains is
 * the test beneath the list, the allowance and its checks. AddressBlockedExcept asks the allowance
 * first and otherwise falls back to AddressBlocked. An absent address or an unreadable multiaddr
 * counts as blocked.
 */
#include "platform/encoding/address_blocked.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/strconv.h"
#include "platform/encoding/multiaddr.h"

namespace zelk::encoding {

bool Cidr::Contains(const IpAddress& ip) const {
  if (is4 != ip.Is4()) return false;
  const auto& a = ip.bytes16();
  const auto& b = base.bytes16();
  const int offset = is4 ? 12 : 0;
  for (int bit = 0; bit < bits; ++bit) {
    const int byte = offset + bit / 8;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((a[byte] & mask) != (b[byte] & mask)) return false;
  }
  return true;
}

core::Result<Cidr> ParseCidr(std::string_view text) {
  auto fail = [&] { return core::Fail("invalid CIDR address: " + std::string(text)); };
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail();
  auto ip = IpAddress::Parse(text.substr(0, slash));
  if (!ip) return fail();
  // The family follows the way the address is written: a colon makes it IPv6, with a prefix of up
  // to 128 bits.
  const bool is4 = text.substr(0, slash).find(':') == std::string_view::npos;
  const std::string_view bits_text = text.substr(slash + 1);
  int bits = 0;
  // Three digits at most keep bits at 999 or below, so the sum cannot overflow before the range
  // check.
  if (bits_text.empty() || bits_text.size() > 3) return fail();
  for (char c : bits_text) {
    if (c < '0' || c > '9') return fail();
    bits = bits * 10 + (c - '0');
  }
  if (bits > (is4 ? 32 : 128)) return fail();
  return Cidr{*ip, bits, is4};
}

const std::vector<Cidr>& BlockedNetworks() {
  // Parsed once, on first use. A bad entry aborts the process, since skipping it would quietly
  // leave a network unblocked.
  static const std::vector<Cidr> list = [] {
    std::vector<Cidr> out;
    for (std::string_view entry : kBlockedCidrs) {
      auto c = ParseCidr(entry);
      if (!c) {
        std::fprintf(stderr, "p2pnet: bad blocked CIDR %.*s: %s\n", static_cast<int>(entry.size()),
                     entry.data(), c.error().Text().c_str());
        std::abort();
      }
      out.push_back(*c);
    }
    return out;
  }();
  return list;
}

bool AddressBlocked(const std::optional<IpAddress>& ip) {
  if (!ip) return true;
  if (ip->IsLoopback() || ip->IsUnspecified() || ip->IsPrivate() || ip->IsLinkLocalUnicast() ||
      ip->IsLinkLocalMulticast() || ip->IsMulticast()) {
    return true;
  }
  for (const Cidr& net : BlockedNetworks()) {
    if (net.Contains(*ip)) return true;
  }
  return false;
}

namespace {

// The blocked classes as networks, for the allowance's check.
constexpr std::string_view kBlockedClasses[] = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
                                                "fc00::/7"};
// What no allowance may hold.
constexpr std::string_view kNeverAllowed[] = {"0.0.0.0/8", "::/128", "::1/128",
                                              "255.255.255.255/32"};

Cidr MustCidr(std::string_view text) {
  auto c = ParseCidr(text);
  if (!c) std::abort();
  return *c;
}

bool Inside(const Cidr& inner, const Cidr& outer) {
  return inner.is4 == outer.is4 && inner.bits >= outer.bits && outer.Contains(inner.base);
}

// Two prefixes are either nested or disjoint, so testing both directions finds every overlap.
bool Overlap(const Cidr& a, const Cidr& b) { return Inside(a, b) || Inside(b, a); }

}  // namespace

core::Status CheckDialAllowed(const Cidr& net) {
  for (std::string_view never : kNeverAllowed) {
    if (Overlap(net, MustCidr(never))) {
      return core::Fail("it holds unspecified, loopback or broadcast addresses");
    }
  }
  for (std::string_view cls : kBlockedClasses) {
    if (Inside(net, MustCidr(cls))) return {};
  }
  for (const Cidr& blocked : BlockedNetworks()) {
    if (Inside(net, blocked)) return {};
  }
  return core::Fail("it is not inside one blocked network");
}

core::Result<std::vector<Cidr>> ParseDialAllowance(std::string_view list) {
  std::vector<Cidr> out;
  // A blank list is an empty allowance, but an empty entry among others, as after a trailing
  // comma, fails in ParseCidr and refuses the whole list.
  if (core::TrimSpace(list).empty()) return out;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view entry = core::TrimSpace(list.substr(0, comma));
    auto net = ParseCidr(entry);
    if (!net) return core::Fail("dial allowance " + std::string(entry) + ": " + net.error().Text());
    if (auto ok = CheckDialAllowed(*net); !ok) {
      return core::Fail("dial allowance " + std::string(entry) + ": " + ok.error().Text());
    }
    out.push_back(*net);
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

bool AddressBlockedExcept(const std::optional<IpAddress>& ip, std::span<const Cidr> allowed) {
  // Loopback, unspecified and multicast addresses skip the allowance, so no entry in it can open
  // them.
  if (ip && !ip->IsLoopback() && !ip->IsUnspecified() && !ip->IsMulticast()) {
    for (const Cidr& net : allowed) {
      if (net.Contains(*ip)) return false;
    }
  }
  return AddressBlocked(ip);
}

bool MultiaddrBlocked(std::string_view addr) {
  auto ma = Multiaddr::Parse(addr);
  if (!ma || ma->empty()) return true;
  // Only the first component is judged; what follows it does not change the answer.
  const auto& first = ma->components()[0];
  switch (first.protocol->code) {
    case kProtoIp4:
    case kProtoIp6:
      return AddressBlocked(IpAddress::Parse(first.ValueText()));
    case kProtoDns:
    case kProtoDns4:
    case kProtoDns6: {
      // A name is judged by its text, without a lookup: empty names and localhost names are
      // blocked, others pass.
      const std::string name = first.ValueText();
      return name.empty() || name == "localhost" || name.ends_with(".localhost");
    }
    case kProtoP2p:
      return false;
    default:
      return true;
  }
}

}  // namespace zelk::encoding
