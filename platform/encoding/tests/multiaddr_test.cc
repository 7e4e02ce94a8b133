/*
 * Pins how a multiaddr moves between its slash-separated text, its list of components and its
 * binary form. Parse and FromBytes both build the components; ToString and Bytes write them out in
 * one canonical spelling, so different input texts can end up equal. A text error quotes the whole
 * address and wraps the refusal of the single value as its cause, while a binary error is the bare
 * refusal. SplitP2p and Encapsulate then take addresses apart and join them by component.
 */
#include "platform/encoding/multiaddr.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/core/hex.h"

namespace zelk::encoding {
namespace {

// A secp256k1 peer id and its multihash bytes (from the multiformats oracle's vectors).
constexpr const char* kPeer = "16Uiu2HAm7oDuBnRLLAWRa5rGge2iaAQaNnULi5iD2SrM8NSPUgmB";
// Code 00 (identity) and length 0x25 = 37, then 37 bytes: 39 bytes in total, which is the length
// prefix 27 seen after a503 in the binary form.
constexpr const char* kPeerHex =
    "00250802122102b7d188667547572621656df00b27e0d10cab71db10a8af520ad919f414a14f76";

// Binary forms built from the protocol table: codes as varints, fixed or length-prefixed
// values.
TEST(MultiaddrTest, TextAndBinaryRoundTrip) {
  // Traced for "/udp/4001/quic-v1": udp is code 273, as a varint 91 02; the port is two big-endian
  // bytes, 0f a1; quic-v1 is code 461, cd 03, and has no value. Names carry a length, so
  // example.com is 0b and then 11 bytes.
  struct Case {
    std::string text;
    std::string hex;
  } cases[] = {
      {"/ip4/127.0.0.1/tcp/4001", "047f000001060fa1"},
      {"/ip6/::1/tcp/443", "2900000000000000000000000000000001" "0601bb"},
      {"/dns4/example.com/tcp/443/wss", "360b6578616d706c652e636f6d0601bbde03"},
      {"/ip4/1.2.3.4/udp/4001/quic-v1", "040102030491020fa1cd03"},
      {"/ip6zone/eth0/ip6/fe80::1", "2a046574683029fe800000000000000000000000000001"},
      {"/dns/a/tcp/1/tls/ws", "3501610600" "01c003dd03"},
      {"/dns6/a/udp/1", "37016191020001"},
      {"/dnsaddr/a", "380161"},
      {"/p2p-circuit", "a202"},
      {std::string("/ip4/1.2.3.4/tcp/4001/p2p/") + kPeer,
       std::string("0401020304060fa1a50327") + kPeerHex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = Multiaddr::Parse(c.text);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(core::HexEncode(m->Bytes()), c.hex);
    EXPECT_EQ(m->ToString(), c.text);
    // Decodes the table's hex, not the bytes just produced, so a mistake shared by both directions
    // can't hide.
    auto back = Multiaddr::FromBytes(core::HexDecode(c.hex).value());
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->ToString(), c.text);
    EXPECT_EQ(*back, *m);
  }
}

TEST(MultiaddrTest, CanonicalText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/ip6/2001:DB8:0:0:0:0:0:1/tcp/80", "/ip6/2001:db8::1/tcp/80"},
      {"/ip6/2001:db8:0:0:1:0:0:1", "/ip6/2001:db8::1:0:0:1"},
      {"/ip6/1:0:0:2:0:0:0:3", "/ip6/1:0:0:2::3"},
      {"/ip6/1:0:2:3:4:5:6:7", "/ip6/1:0:2:3:4:5:6:7"},
      {"/ip6/0:0:0:0:0:0:0:0", "/ip6/::"},
      {"/ip6/::ffff:1.2.3.4", "/ip6/::ffff:1.2.3.4"},
      {"/ip6/1.2.3.4", "/ip6/::ffff:1.2.3.4"},
      {"/ip4/::ffff:1.2.3.4", "/ip4/1.2.3.4"},
      {"/ip4/1.2.3.4/tcp/4001/", "/ip4/1.2.3.4/tcp/4001"},
      {"/ip4/1.2.3.4//", "/ip4/1.2.3.4"},
      {"/tcp/+80", "/tcp/80"},
      {"/tcp/0080", "/tcp/80"},
      {"/tcp/-0", "/tcp/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = Multiaddr::Parse(c.in);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(m->ToString(), c.out);
  }
}

TEST(MultiaddrTest, TextRefusals) {
  // Trailing slashes are dropped before the text is quoted, so "/" is reported as "" and "/udp/"
  // as "/udp". A slash in the middle counts: "//ip4" has an empty protocol name and "/dns4//tcp/1"
  // an empty value. In the p2p cases, "1" is base58 for a single zero byte, too short for a
  // multihash, and the bafk text is a CID whose codec 85 (0x55, raw) is not accepted for a peer.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "failed to parse multiaddr \"\": empty multiaddr"},
      {"/", "failed to parse multiaddr \"\": empty multiaddr"},
      {"ip4/1.2.3.4", "failed to parse multiaddr \"ip4/1.2.3.4\": must begin with /"},
      {" /ip4/1.2.3.4", "failed to parse multiaddr \" /ip4/1.2.3.4\": must begin with /"},
      {"/ip4/1.2.3.4/quic", "failed to parse multiaddr \"/ip4/1.2.3.4/quic\": unknown protocol quic"},
      {"//ip4/1.2.3.4", "failed to parse multiaddr \"//ip4/1.2.3.4\": unknown protocol "},
      {"/ip4", "failed to parse multiaddr \"/ip4\": unexpected end of multiaddr"},
      {"/udp/", "failed to parse multiaddr \"/udp\": unexpected end of multiaddr"},
      {"/ip4/1.2.3.256", "failed to parse multiaddr \"/ip4/1.2.3.256\": invalid value "
                         "\"1.2.3.256\" for protocol ip4: failed to parse ip4 addr: 1.2.3.256"},
      {"/ip4/01.2.3.4", "failed to parse multiaddr \"/ip4/01.2.3.4\": invalid value "
                        "\"01.2.3.4\" for protocol ip4: failed to parse ip4 addr: 01.2.3.4"},
      {"/ip4/::1", "failed to parse multiaddr \"/ip4/::1\": invalid value \"::1\" for protocol "
                   "ip4: failed to parse ip4 addr: ::1"},
      {"/ip6/1::2::3", "failed to parse multiaddr \"/ip6/1::2::3\": invalid value \"1::2::3\" "
                       "for protocol ip6: failed to parse ip6 addr: 1::2::3"},
      {"/ip6/fe80::1%eth0", "failed to parse multiaddr \"/ip6/fe80::1%eth0\": invalid value "
                            "\"fe80::1%eth0\" for protocol ip6: failed to parse ip6 addr: "
                            "fe80::1%eth0"},
      {"/tcp/65536", "failed to parse multiaddr \"/tcp/65536\": invalid value \"65536\" for "
                     "protocol tcp: failed to parse port addr: greater than 65536"},
      {"/tcp/abc", "failed to parse multiaddr \"/tcp/abc\": invalid value \"abc\" for protocol "
                   "tcp: failed to parse port addr: strconv.Atoi: parsing \"abc\": invalid "
                   "syntax"},
      {"/udp/-1", "failed to parse multiaddr \"/udp/-1\": invalid value \"-1\" for protocol "
                  "udp: failed to parse port addr: negative"},
      {"/tcp/99999999999999999999", "failed to parse multiaddr \"/tcp/99999999999999999999\": "
                                    "invalid value \"99999999999999999999\" for protocol tcp: "
                                    "failed to parse port addr: strconv.Atoi: parsing "
                                    "\"99999999999999999999\": value out of range"},
      {"/ip6zone//ip6/::1", "failed to parse multiaddr \"/ip6zone//ip6/::1\": invalid value "
                            "\"\" for protocol ip6zone: empty ip6zone"},
      {"/dns4//tcp/1", "failed to parse multiaddr \"/dns4//tcp/1\": invalid value \"\" for "
                       "protocol dns4: empty domain name"},
      {"/p2p/Qm0", "failed to parse multiaddr \"/p2p/Qm0\": invalid value \"Qm0\" for protocol "
                   "p2p: failed to parse p2p addr: Qm0 invalid base58 digit ('0')"},
      {"/p2p/1", "failed to parse multiaddr \"/p2p/1\": invalid value \"1\" for protocol p2p: "
                 "failed to parse p2p addr: 1 multihash too short. must be >= 2 bytes"},
      {"/p2p/bafkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5e",
       "failed to parse multiaddr \"/p2p/bafkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5e\": "
       "invalid value \"bafkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5e\" for "
       "protocol p2p: failed to parse p2p addr: "
       "bafkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5e has the invalid codec 85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Multiaddr::Parse(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
    // A value's own refusal is kept as the cause behind the component's context.
    if (std::string_view(c.error).find("invalid value") != std::string_view::npos) {
      // Stops the test before the next line would follow a null pointer. That line requires the
      // message to end with the cause's own words, so a wrapper may add context in front but not
      // rephrase.
      ASSERT_NE(r.error().Cause(), nullptr);
      EXPECT_TRUE(std::string_view(c.error).ends_with(": " + r.error().Cause()->Text()));
    }
  }
}

TEST(MultiaddrTest, BinaryRefusals) {
  // The size in "invalid value for size" is the number of bytes left, not the number wanted: 0401
  // has one byte where ip4 needs four. The last row declares a length of 2^63 - 1 with nothing
  // behind it, so the length must be checked against the rest before it is used in arithmetic. In
  // 3704000000003500 the first name is four zero bytes and passes; the empty second name is what
  // fails.
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"05", "no protocol with code 5"},
      {"0401", "invalid value for size 1"},
      {"047f000001060f", "invalid value for size 1"},
      {"2a00", "invalid length (should be > 0)"},
      {"2a012f", "IPv6 zone ID contains '/': /"},
      {"36012f", "domain name \"/\" contains a slash"},
      // An empty name would print as "/dns" and could not be read back.
      {"3500", "empty domain name"},
      {"3704000000003500", "empty domain name"},
      {"a503020001", "multihash length inconsistent: declared 1, got 0"},
      {"80", "varints malformed, could not reach the end"},
      {"3680", "varints malformed, could not reach the end"},
      {"0600", "invalid value for size 1"},
      {"36ffffffffffffffff7f", "invalid value for size 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto r = Multiaddr::FromBytes(core::HexDecode(c.hex).value());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // Empty binary input is a valid address without components, although Parse refuses the empty
  // text it prints as.
  auto empty = Multiaddr::FromBytes({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty->ToString(), "");
}

TEST(MultiaddrTest, DecapsulationHelpers) {
  const std::string relay = std::string("/ip4/1.2.3.4/tcp/4001/p2p/") + kPeer + "/p2p-circuit";
  auto m = Multiaddr::Parse(relay + "/p2p/" + kPeer);
  ASSERT_TRUE(m.has_value());
  // Guards the indexing below. The five components are ip4, tcp, the relay's p2p, p2p-circuit and
  // the target's p2p.
  ASSERT_EQ(m->components().size(), 5u);
  EXPECT_EQ(m->components()[0].protocol->name, "ip4");
  EXPECT_EQ(m->components()[0].ValueText(), "1.2.3.4");
  EXPECT_EQ(m->components()[3].protocol->code, kProtoP2pCircuit);
  EXPECT_EQ(m->ValueForProtocol(kProtoTcp).value(), "4001");
  EXPECT_EQ(m->ValueForProtocol(kProtoP2p).value(), kPeer);
  auto missing = m->ValueForProtocol(kProtoUdp);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "protocol not found in multiaddr");
  // A missing protocol is a null pointer here, but an error from ValueForProtocol.
  EXPECT_EQ(m->FirstOf(kProtoWs), nullptr);

  // The split removes just the final p2p component; the relay's own p2p stays in the transport
  // part, because it is needed to reach the relay.
  const P2pSplit split = m->SplitP2p();
  EXPECT_EQ(split.transport.ToString(), relay);
  ASSERT_TRUE(split.peer_id.has_value());
  EXPECT_EQ(core::HexEncode(*split.peer_id), kPeerHex);
  EXPECT_EQ(split.peer_id_text, kPeer);

  // Without a p2p component at the end, the transport part is the whole address and the peer id is
  // absent.
  const P2pSplit none = Multiaddr::Parse("/ip4/1.2.3.4/tcp/1").value().SplitP2p();
  EXPECT_FALSE(none.peer_id.has_value());
  EXPECT_EQ(none.transport.ToString(), "/ip4/1.2.3.4/tcp/1");

  const Multiaddr joined = Multiaddr::Parse("/ip4/1.2.3.4").value().Encapsulate(
      Multiaddr::Parse("/tcp/5").value());
  EXPECT_EQ(joined.ToString(), "/ip4/1.2.3.4/tcp/5");
}

}  // namespace
}  // namespace zelk::encoding
