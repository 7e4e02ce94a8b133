/*
 * Fixes which IP address texts are accepted, how they are printed back and which address classes
 * they fall in. Parse yields a value or nothing, while ParseOrError adds a message that quotes the
 * input. An IPv4-mapped IPv6 address is treated as the IPv4 address inside it, and that rule
 * carries through printing, Is4 and the class predicates.
 */
#include "platform/encoding/ip_address.h"

#include <gtest/gtest.h>

namespace zelk::encoding {
namespace {

TEST(IpAddressTest, ParsesAndPrints) {
  struct Case {
    const char* in;
    const char* out;
    bool is4;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"::", "::", false},
      {"::1", "::1", false},
      {"2001:DB8::1", "2001:db8::1", false},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},
      {"fe80:0:0:0:0:0:0:1", "fe80::1", false},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", false},
      {"1::", "1::", false},
      {"::ffff:1.2.3.4", "1.2.3.4", true},
      {"::ffff:0102:0304", "1.2.3.4", true},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304", false},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto ip = IpAddress::Parse(c.in);
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip->ToString(), c.out);
    EXPECT_EQ(ip->Is4(), c.is4);
  }
}

TEST(IpAddressTest, Refusals) {
  for (const char* text :
       {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", "1.2.3.-1", "1.2.3.4 ", " 1.2.3.4",
        "1..2.3", "localhost", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::1", ":1", "1:", ":::",
        "::1%eth0", "[::1]", "1:2:3:4:5:6:7::8", "::1.2.3", "1.2.3.4::", "g::1",
        "1:2:3:4:5:6:7:1.2.3.4"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IpAddress::Parse(text).has_value());
  }
  auto r = IpAddress::ParseOrError("01.2.3.4");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "invalid IP address \"01.2.3.4\"");
}

TEST(IpAddressTest, Classes) {
  enum : unsigned {
    kLoop = 1,
    kUnspec = 2,
    kPrivate = 4,
    kLlUni = 8,
    kLlMulti = 16,
    kMulti = 32,
  };
  struct Case {
    const char* ip;
    unsigned classes;
  } cases[] = {
      {"127.0.0.1", kLoop},          {"127.255.255.254", kLoop},
      {"::1", kLoop},                {"::ffff:127.0.0.1", kLoop},
      {"0.0.0.0", kUnspec},          {"::", kUnspec},
      {"::ffff:0.0.0.0", kUnspec},   {"10.0.0.1", kPrivate},
      {"10.255.255.255", kPrivate},  {"172.16.0.1", kPrivate},
      {"172.31.255.255", kPrivate},  {"172.15.255.255", 0},
      {"172.32.0.0", 0},             {"192.168.1.1", kPrivate},
      {"192.169.0.0", 0},            {"fc00::1", kPrivate},
      {"fdff::1", kPrivate},         {"fe00::1", 0},
      {"::ffff:10.1.2.3", kPrivate}, {"169.254.1.1", kLlUni},
      {"fe80::1", kLlUni},           {"febf::1", kLlUni},
      {"fec0::1", 0},                {"224.0.0.1", kLlMulti | kMulti},
      {"224.0.0.255", kLlMulti | kMulti}, {"224.0.1.1", kMulti},
      {"239.1.1.1", kMulti},         {"ff02::1", kLlMulti | kMulti},
      {"ff12::1", kLlMulti | kMulti}, {"ff05::2", kMulti},
      {"255.255.255.255", 0},        {"100.64.0.1", 0},
      {"8.8.8.8", 0},                {"2001:4860::8888", 0},
      {"::127.0.0.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    const IpAddress ip = IpAddress::Parse(c.ip).value();
    // Comparing both ways also catches a predicate that claims an address outside its class.
    EXPECT_EQ(ip.IsLoopback(), (c.classes & kLoop) != 0);
    EXPECT_EQ(ip.IsUnspecified(), (c.classes & kUnspec) != 0);
    EXPECT_EQ(ip.IsPrivate(), (c.classes & kPrivate) != 0);
    EXPECT_EQ(ip.IsLinkLocalUnicast(), (c.classes & kLlUni) != 0);
    EXPECT_EQ(ip.IsLinkLocalMulticast(), (c.classes & kLlMulti) != 0);
    EXPECT_EQ(ip.IsMulticast(), (c.classes & kMulti) != 0);
  }
}

}  // namespace
}  // namespace zelk::encoding
