/*
 * Lists the system's interface addresses, groups them by interface name and answers questions
 * about the groups. ListInterfaceAddresses yields one flat entry per address and GroupInterfaces
 * folds such entries into sorted records. Those records hold addresses as text, so
 * MarkDefaultInterface and HasGlobalIpv6 parse them back and pass over a text that does not parse.
 */
#include "clients/desktop/src/network/interfaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "platform/core/strconv.h"

namespace zelk::desktop::network {
namespace {

// std::unique drops only neighbouring equals, so the sort has to come first.
void SortUnique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

std::string InterfaceKind(std::string_view raw) {
  std::string name(core::TrimSpace(raw));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A bare prefix test on "lo" would also catch "lowpan0". Here "lo0" passes and "lowpan0" does
  // not, since all that follows the second character must be digits.
  auto digits_after_lo = [&name] {
    return name.size() > 2 && name.starts_with("lo") &&
           name.find_first_not_of("0123456789", 2) == std::string::npos;
  };
  if (name == "lo" || digits_after_lo() || name == "loopback" || name.starts_with("loopback ")) {
    return "loopback";
  }
  for (std::string_view p : {"utun", "tun", "tap", "wg", "tailscale", "zerotier", "ppp"}) {
    if (name.starts_with(p)) return "vpn";
  }
  for (std::string_view p : {"en", "eth", "wlan", "wl", "wifi", "wi-fi", "wireless", "em", "eno",
                             "ens", "enp", "ethernet", "ap", "pdp_ip"}) {
    if (name.starts_with(p)) return "physical";
  }
  return "other";
}

std::vector<NetworkInterfaceInfo> GroupInterfaces(const std::vector<InterfaceAddress>& pairs) {
  // The map's key order is what puts the records in name order; there is no later sort.
  std::map<std::string, NetworkInterfaceInfo> by_name;
  for (const InterfaceAddress& p : pairs) {
    // A name comes up once per address. try_emplace leaves an existing record as it is, so name
    // and kind are filled in only the first time.
    auto [it, fresh] = by_name.try_emplace(p.name);
    if (fresh) {
      it->second.name = p.name;
      it->second.kind = InterfaceKind(p.name);
    }
    (p.v4 ? it->second.ipv4 : it->second.ipv6)
        .push_back(p.v4 ? p.address.ToString() : encoding::Ip6Text(p.address.bytes16()));
  }
  std::vector<NetworkInterfaceInfo> out;
  for (auto& [name, info] : by_name) {
    SortUnique(info.ipv4);
    SortUnique(info.ipv6);
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs may list an interface without an address, and then ifa_addr is null.
    if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      std::array<uint8_t, 4> b;
      std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
      out.push_back({a->ifa_name, encoding::IpAddress::FromV4(b), true});
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      std::array<uint8_t, 16> b;
      std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
      out.push_back({a->ifa_name, encoding::IpAddress::FromV16(b), false});
    }
  }
  // The names were copied into std::string and the addresses by value, so nothing in `out` points
  // into the freed list.
  freeifaddrs(list);
  return out;
}

std::optional<std::string> MarkDefaultInterface(std::vector<NetworkInterfaceInfo>& interfaces,
                                                const std::optional<encoding::IpAddress>& local) {
  if (!local) return std::nullopt;
  for (NetworkInterfaceInfo& info : interfaces) {
    for (const auto* list : {&info.ipv4, &info.ipv6}) {
      for (const std::string& text : *list) {
        auto ip = encoding::IpAddress::Parse(text);
        // The family has to agree as well as the address: an IPv4 `local` matches only in the IPv4
        // list, any other only in the IPv6 list.
        if (ip && *ip == *local && (list == &info.ipv4) == local->Is4()) {
          info.is_default = true;
          return info.name;
        }
      }
    }
  }
  return std::nullopt;
}

bool HasGlobalIpv6(const std::vector<NetworkInterfaceInfo>& interfaces) {
  for (const NetworkInterfaceInfo& info : interfaces) {
    for (const std::string& text : info.ipv6) {
      auto ip = encoding::IpAddress::Parse(text);
      if (!ip) continue;
      const auto& b = ip->bytes16();
      const bool unspecified = std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
      const bool loopback =
          std::all_of(b.begin(), b.end() - 1, [](uint8_t x) { return x == 0; }) && b[15] == 1;
      const bool multicast = b[0] == 0xff;
      // The masks keep just the prefix bits. 0xfd & 0xfe is 0xfc, so fd00:: is unique local;
      // below, 0xbf & 0xc0 is 0x80, so febf:: is link-local, while fec0:: gives 0xc0 and is not.
      const bool unique_local = (b[0] & 0xfe) == 0xfc;
      const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
      if (!unspecified && !loopback && !multicast && !unique_local && !link_local) return true;
    }
  }
  return false;
}

}  // namespace zelk::desktop::network
