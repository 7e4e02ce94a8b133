// The dial guard's rule: blocked address classes and networks, and multiaddresses judged by
// their first component.
#include "platform/encoding/address_blocked.h"

#include <gtest/gtest.h>

namespace zelk::encoding {
namespace {

// The address of a table row; none for a null text.
std::optional<IpAddress> Ip(const char* text) {
  if (text == nullptr) return std::nullopt;
  return IpAddress::Parse(text);
}

TEST(AddressBlockedTest, Classes) {
  struct Case {
    const char* ip;  // nullptr: absent
    bool blocked;
  };
  const Case table[] = {
      {nullptr, true},        {"::ffff:10.0.0.1", true}, {"100.64.1.1", true},
      {"198.18.0.1", true},   {"127.0.0.1", true},       {"::1", true},
      {"0.0.0.0", true},      {"169.254.1.1", true},     {"224.0.0.1", true},
      {"192.0.2.1", true},    {"203.0.113.9", true},     {"255.255.255.255", true},
      {"240.1.1.1", true},    {"fc00::1", true},         {"fe80::1", true},
      {"2001:db8::1", true},  {"192.168.1.5", true},     {"172.16.0.1", true},
      {"8.8.8.8", false},     {"198.51.101.1", false},   {"2606:4700::1111", false},
      {"100.128.0.1", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.ip == nullptr ? "absent" : c.ip);
    const std::optional<IpAddress> ip = Ip(c.ip);
    // Catches a mistyped row. Text that fails to parse would become an absent address, which is
    // expected to be blocked, so the mistake would otherwise pass unnoticed.
    ASSERT_EQ(ip.has_value(), c.ip != nullptr);
    EXPECT_EQ(AddressBlocked(ip), c.blocked);
  }
  // Ties the number of parsed networks to the number of listed CIDR texts, so an entry lost on the
  // way shows up.
  EXPECT_EQ(BlockedNetworks().size(), std::size(kBlockedCidrs));
}

// A relay address that starts with a peer id passes, and so does an ordinary DNS name, but
// localhost and names under it are blocked. Input that is no usable address must count as blocked:
// "unix" is not in the protocol table, and the last two rows are free text and the empty string.
TEST(AddressBlockedTest, Multiaddrs) {
  struct Case {
    const char* addr;
    bool blocked;
  };
  const Case table[] = {
      {"/ip4/8.8.8.8/tcp/4001", false},
      {"/ip6/2606:4700::1111/udp/4001/quic-v1", false},
      {"/dns4/relay.example.com/tcp/443", false},
      {"/p2p/12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN/p2p-circuit", false},
      {"/ip4/127.0.0.1/tcp/4001", true},
      {"/ip4/10.1.2.3/tcp/4001", true},
      {"/ip4/192.168.0.9/udp/4001/quic-v1", true},
      {"/ip4/169.254.3.4/tcp/1", true},
      {"/ip6/::1/tcp/4001", true},
      {"/ip6/fe80::1/tcp/4001", true},
      {"/ip4/192.0.2.1/tcp/4001", true},
      {"/dns4/localhost/tcp/4001", true},
      {"/dns/node.localhost/tcp/4001", true},
      {"/unix/tmp/sock", true},
      {"not an address", true},
      {"", true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(MultiaddrBlocked(c.addr), c.blocked);
  }
}

TEST(AddressBlockedTest, AnAllowanceOnlyNarrowsTheBlockedNetworks) {
  struct Case {
    const char* list;
    const char* error;  // nullptr: accepted
  };
  const Case table[] = {
      {"", nullptr},
      {" 198.18.16.0/20 ", nullptr},
      {"198.18.16.0/20,10.1.0.0/16, fd00::/8", nullptr},
      {"100.64.0.0/10", nullptr},
      {"0.0.0.0/0", "dial allowance 0.0.0.0/0: it holds unspecified, loopback or broadcast addresses"},
      {"::/0", "dial allowance ::/0: it holds unspecified, loopback or broadcast addresses"},
      {"198.18.16.0/20,0.0.0.0/8",
       "dial allowance 0.0.0.0/8: it holds unspecified, loopback or broadcast addresses"},
      {"240.0.0.0/4", "dial allowance 240.0.0.0/4: it holds unspecified, loopback or broadcast addresses"},
      {"::1/128", "dial allowance ::1/128: it holds unspecified, loopback or broadcast addresses"},
      {"127.0.0.0/8", "dial allowance 127.0.0.0/8: it is not inside one blocked network"},
      {"64.0.0.0/2", "dial allowance 64.0.0.0/2: it is not inside one blocked network"},
      {"198.18.0.0/14", "dial allowance 198.18.0.0/14: it is not inside one blocked network"},
      {"8.8.8.0/24", "dial allowance 8.8.8.0/24: it is not inside one blocked network"},
      {"224.0.0.0/4", "dial allowance 224.0.0.0/4: it is not inside one blocked network"},
      {"198.18.16.0", "dial allowance 198.18.16.0: invalid CIDR address: 198.18.16.0"},
      {"198.18.16.0/20,", "dial allowance : invalid CIDR address: "},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.list);
    auto got = ParseDialAllowance(c.list);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      // Must stop the row here, because reading error() is only meaningful on a failed result.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  EXPECT_EQ(ParseDialAllowance("198.18.16.0/20, fd00::/8")->size(), 2u);
}

TEST(AddressBlockedTest, AnAllowedAddressMayBeDialled) {
  const auto allowed = ParseDialAllowance("198.18.16.0/20,fd00::/8");
  ASSERT_TRUE(allowed.has_value());
  struct Case {
    const char* ip;  // nullptr: absent
    bool blocked;
  };
  const Case table[] = {
      {"198.18.16.1", false},        {"198.18.31.254", false},  {"::ffff:198.18.20.7", false},
      {"fd00::5", false},            {"8.8.8.8", false},        {"198.18.32.1", true},
      {"198.19.16.1", true},         {"10.0.0.1", true},        {"fc00::1", true},
      {"127.0.0.1", true},           {"::1", true},             {nullptr, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.ip == nullptr ? "absent" : c.ip);
    const std::optional<IpAddress> ip = Ip(c.ip);
    ASSERT_EQ(ip.has_value(), c.ip != nullptr);
    EXPECT_EQ(AddressBlockedExcept(ip, *allowed), c.blocked);
    // With no allowance the function must agree with the plain rule on every row, including those
    // the list above opens up.
    EXPECT_EQ(AddressBlockedExcept(ip, {}), AddressBlocked(ip));
  }
}

}  // namespace
}  // namespace zelk::encoding
