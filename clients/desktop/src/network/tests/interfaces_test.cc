/*
 * Checks how a flat list of interface names and addresses is grouped into sorted records, and what
 * is derived from them: the kind, the default interface and whether a global IPv6 address exists.
 * Grouping comes first, because marking the default and looking for global IPv6 both work on its
 * result. The lists are made by hand to keep results independent of the machine, except in the
 * last test, which reads the real one.
 */
#include "clients/desktop/src/network/interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelk::desktop::network {
namespace {

InterfaceAddress IfPair(const std::string& name, const std::string& ip) {
  auto parsed = encoding::IpAddress::Parse(ip);
  EXPECT_TRUE(parsed.has_value()) << ip;
  return {name, parsed.value_or(encoding::IpAddress::FromV4({0, 0, 0, 0})),
          ip.find(':') == std::string::npos};
}

TEST(InterfacesTest, KindByName) {
  struct Case {
    const char* name;
    const char* kind;
  };
  // "  PPP0 " shows that blanks around the name and letter case do not matter. Containing or
  // starting with a known word is not enough: "vEthernet (WSL)" is not physical and "lo-x" is not
  // loopback.
  const Case cases[] = {
      {"Ethernet", "physical"},
      {"Wi-Fi", "physical"},
      {"WLAN 2", "physical"},
      {"eth0", "physical"},
      {"enp3s0", "physical"},
      {"wlp2s0", "physical"},
      {"Tailscale", "vpn"},
      {"ZeroTier One", "vpn"},
      {"wg0", "vpn"},
      {"tun0", "vpn"},
      {"  PPP0 ", "vpn"},
      {"lo", "loopback"},
      {"lo0", "loopback"},
      {"Loopback Pseudo-Interface 1", "loopback"},
      {"Local Area Connection", "other"},
      {"lo-x", "other"},
      {"vEthernet (WSL)", "other"},
      {"Bluetooth Network Connection", "other"},
      {"", "other"},
      {"docker0", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InterfaceKind(c.name), c.kind);
  }
}

TEST(InterfacesTest, GroupsSortsAndDeduplicates) {
  auto grouped = GroupInterfaces({IfPair("eth0", "10.0.0.2"), IfPair("eth0", "10.0.0.10"),
                                  IfPair("eth0", "10.0.0.2"), IfPair("Wi-Fi", "fe80::1"),
                                  IfPair("eth0", "2001:DB8::1"), IfPair("lo", "127.0.0.1"),
                                  IfPair("eth0", "::ffff:1.2.3.4")});
  // Seven pairs carry three distinct names. The names sort by byte value, so the capital W of
  // "Wi-Fi" comes before "eth0".
  ASSERT_EQ(grouped.size(), 3u);
  EXPECT_EQ(grouped[0].name, "Wi-Fi");
  EXPECT_EQ(grouped[1].name, "eth0");
  EXPECT_EQ(grouped[2].name, "lo");
  EXPECT_EQ(grouped[1].ipv4, (std::vector<std::string>{"10.0.0.10", "10.0.0.2"}));
  // IPv6 text is normalised to lower case, and the mapped address is written in hexadecimal
  // groups: 1.2 becomes 102 and 3.4 becomes 304.
  EXPECT_EQ(grouped[1].ipv6, (std::vector<std::string>{"2001:db8::1", "::ffff:102:304"}));
  EXPECT_EQ(grouped[2].kind, "loopback");
  // Grouping leaves the flag unset; only MarkDefaultInterface sets it, in the list passed to it.
  for (const auto& g : grouped) EXPECT_FALSE(g.is_default);
}

TEST(InterfacesTest, DefaultInterfaceIsTheFirstHoldingTheLocalAddress) {
  auto grouped =
      GroupInterfaces({IfPair("a", "10.0.0.2"), IfPair("b", "10.0.0.2"), IfPair("c", "2001:db8::5")});
  // Both a and b hold the address. The first in sorted order wins, and no second record is marked.
  auto name = MarkDefaultInterface(grouped, encoding::IpAddress::Parse("10.0.0.2"));
  EXPECT_EQ(name, "a");
  EXPECT_TRUE(grouped[0].is_default);
  EXPECT_FALSE(grouped[1].is_default);

  auto v6 = GroupInterfaces({IfPair("a", "10.0.0.2"), IfPair("c", "2001:db8::5")});
  EXPECT_EQ(MarkDefaultInterface(v6, encoding::IpAddress::Parse("2001:db8::5")), "c");

  // Neither a missing local address nor one that no interface holds may mark anything.
  auto none = GroupInterfaces({IfPair("a", "10.0.0.2")});
  EXPECT_FALSE(MarkDefaultInterface(none, std::nullopt).has_value());
  EXPECT_FALSE(MarkDefaultInterface(none, encoding::IpAddress::Parse("10.9.9.9")).has_value());
  EXPECT_FALSE(none[0].is_default);
}

TEST(InterfacesTest, GlobalIpv6) {
  // Loopback, link-local, unique local, multicast and unspecified IPv6 addresses do not count as
  // global, and neither does an IPv4 address.
  EXPECT_FALSE(HasGlobalIpv6(
      GroupInterfaces({IfPair("lo", "::1"), IfPair("eth0", "fe80::1"), IfPair("eth0", "fd00::1"),
                       IfPair("x", "ff02::1"), IfPair("x", "::"), IfPair("eth0", "10.0.0.1")})));
  EXPECT_TRUE(
      HasGlobalIpv6(GroupInterfaces({IfPair("eth0", "fe80::1"), IfPair("eth0", "2001:db8::1")})));
  EXPECT_FALSE(HasGlobalIpv6({}));
}

// The machine's own list: every Linux machine has its loopback interface with 127.0.0.1.
TEST(InterfacesTest, ListsThisMachinesLoopback) {
  auto pairs = ListInterfaceAddresses();
  ASSERT_TRUE(pairs.has_value());
  auto grouped = GroupInterfaces(*pairs);
  auto lo = std::find_if(grouped.begin(), grouped.end(),
                         [](const NetworkInterfaceInfo& i) { return i.kind == "loopback"; });
  // This must stop the test when no loopback was found, since the next line dereferences lo.
  ASSERT_NE(lo, grouped.end());
  EXPECT_NE(std::find(lo->ipv4.begin(), lo->ipv4.end(), "127.0.0.1"), lo->ipv4.end());
  EXPECT_TRUE(std::is_sorted(grouped.begin(), grouped.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

}  // namespace
}  // namespace zelk::desktop::network
