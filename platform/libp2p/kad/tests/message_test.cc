// The DHT message against bytes assembled by hand from the protocol's schema, its round trip,
// what the decoder skips and refuses, and the frame size cap.
#include "platform/libp2p/kad/message.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/libp2p/kad/errors.h"
#include "platform/libp2p/kad/tests/test_peers.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tests/pipe_stream.h"

namespace zelk::libp2p::kad {
namespace {

core::Bytes Hex(const std::string& h) { return core::HexDecode(h).value(); }

TEST(KadMessageTest, EncodesTheSchemaFieldNumbers) {
  const PeerId peer = testing::NewPeer();
  KadMessage m = MakeMessage(MessageType::kFindNode, {'k'});
  m.closer.push_back({peer, {"/ip4/127.0.0.1/tcp/4001"}});
  const std::string id = core::HexEncode(peer.bytes());  // 38 bytes: 00 24 08 01 12 20 ...
  ASSERT_EQ(peer.bytes().size(), 38u);
  // type (1) = 4, key (2) = "k", closerPeers (8) = { id (1), addrs (2) = 04 7f000001 06 0fa1 }
  const std::string want = "0804" "12016b" "4232" "0a26" + id + "1208047f000001060fa1";
  EXPECT_EQ(core::HexEncode(EncodeMessage(m)), want);
}

TEST(KadMessageTest, RoundTripsEveryField) {
  const PeerId a = testing::NewPeer(), b = testing::NewPeer();
  KadMessage m = MakeMessage(MessageType::kGetProviders, Hex("1220" + std::string(64, 'a')));
  m.closer = {{a, {"/ip4/127.0.0.1/tcp/1", "/ip6/::1/tcp/2"}}, {b, {}}};
  m.providers = {{b, {"/ip4/10.0.0.1/tcp/3"}}};
  auto back = DecodeMessage(EncodeMessage(m)).value();
  EXPECT_EQ(back.type, m.type);
  EXPECT_EQ(back.key, m.key);
  EXPECT_FALSE(back.has_record);
  ASSERT_EQ(back.closer.size(), 2u);
  EXPECT_EQ(back.closer[0].id, a);
  EXPECT_EQ(back.closer[0].addrs, m.closer[0].addrs);
  EXPECT_EQ(back.closer[1].id, b);
  EXPECT_TRUE(back.closer[1].addrs.empty());
  ASSERT_EQ(back.providers.size(), 1u);
  EXPECT_EQ(back.providers[0].id, b);
  EXPECT_EQ(back.providers[0].addrs, m.providers[0].addrs);
}

TEST(KadMessageTest, DecoderSkipsWhatItCannotReadAndRefusesBrokenBytes) {
  const PeerId peer = testing::NewPeer();
  const std::string id = core::HexEncode(peer.bytes());
  struct Case {
    const char* name;
    std::string hex;
    size_t closer;        // peers kept
    size_t addrs;         // addresses of the first kept peer
    bool ok = true;
  };
  const Case cases[] = {
      {"peer id that is no multihash is skipped", "0804" "4203" "0a01ff", 0, 0},
      {"unknown address protocol is skipped",
       "0804" "4232" "0a26" + id + "1208" "ff7f000001060fa1", 1, 0},
      {"good and bad address", "0804" "4236" "0a26" + id + "1202ff01" "1208047f000001060fa1",
       1, 1},
      {"truncated field", "0804" "4232" "0a26", 0, 0, false},
      {"bad wire type", "0f", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = DecodeMessage(Hex(c.hex));
    ASSERT_EQ(m.has_value(), c.ok) << (m ? "" : m.error().Text());
    if (!c.ok) {
      EXPECT_TRUE(m.error().Is(KindOf(KadReason::kBadMessage)));
      EXPECT_TRUE(m.error().Text().starts_with("kad: invalid message: ")) << m.error().Text();
      continue;
    }
    ASSERT_EQ(m->closer.size(), c.closer);
    if (c.closer > 0) {
      EXPECT_EQ(m->closer[0].addrs.size(), c.addrs);
    }
  }
  // A value record (field 3) is noticed, so the server can refuse it.
  auto put = DecodeMessage(Hex("0800" "1a03" "0a0178")).value();
  EXPECT_EQ(put.type, MessageType::kPutValue);
  EXPECT_TRUE(put.has_record);
}

TEST(KadMessageTest, FramesAreLengthPrefixedAndCapped) {
  auto [a, b] = libp2p::testing::PipeStream::Pair();
  const KadMessage ping = MakeMessage(MessageType::kPing);
  ASSERT_TRUE(WriteMessage(*a, ping).has_value());
  auto got = ReadMessage(*b);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->type, MessageType::kPing);
  // A frame announcing one byte more than the cap is refused before its body is read.
  // uvarint(4 MiB + 1)
  ASSERT_TRUE(a->Write(core::Bytes{0x81, 0x80, 0x80, 0x02}).has_value());
  auto big = ReadMessage(*b);
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().Is(kMessageTooLarge)) << big.error().Text();
  EXPECT_EQ(TypeName(static_cast<MessageType>(9)), "TYPE(9)");
  EXPECT_EQ(TypeName(MessageType::kAddProvider), "ADD_PROVIDER");
}

}  // namespace
}  // namespace zelk::libp2p::kad
