// yamux frame headers: the byte layout and the refused headers.
#include "platform/libp2p/yamux/frame.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::libp2p::yamux {
namespace {

TEST(FrameTest, HeaderBytes) {
  struct Case {
    const char* name;
    FrameHeader header;
    const char* hex;
  };
  // Each string spells twelve bytes, high byte first: version 00, type, two bytes of flags, four
  // of stream id, four of length. The data row's id 0x01020304 has four different bytes, so a
  // wrong byte order shows up.
  const Case table[] = {
      {"syn window update", {FrameType::kWindowUpdate, kFlagSyn, 1, 0}, "000100010000000100000000"},
      {"data", {FrameType::kData, 0, 0x01020304, 0x00040000}, "000000000102030400040000"},
      {"ping ack", {FrameType::kPing, kFlagAck, 0, 0xdeadbeef}, "00020002" "00000000deadbeef"},
      {"go away", {FrameType::kGoAway, 0, 0, kGoAwayProtocolError}, "000300000000000000000001"},
      {"fin rst", {FrameType::kWindowUpdate, kFlagFin | kFlagRst, 7, 0}, "0001000c0000000700000000"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // The literal pins the encoder by itself; a round trip alone would still pass if encoder and
    // decoder shared the same mistake.
    const auto bytes = EncodeHeader(c.header);
    EXPECT_EQ(core::HexEncode(bytes), c.hex);
    auto back = DecodeHeader(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.header);
  }
}

TEST(FrameTest, RefusedHeaders) {
  struct Case {
    const char* hex;
    const char* text;
  };
  // Each row is zero but for one byte, so only that byte can cause the refusal: the version in the
  // first, the type in the second.
  const Case table[] = {
      {"010000000000000000000000", "yamux: invalid protocol version 1"},
      {"000400000000000000000000", "yamux: invalid frame type 4"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.hex);
    auto got = DecodeHeader(core::HexDecode(c.hex).value());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelk::libp2p::yamux
