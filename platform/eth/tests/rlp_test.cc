/*
 * Checks the RLP encoder and the strict decoder against each other and against literal encodings.
 * Items are built with the RlpItem factories, encoded and compared as hexadecimal; the encodings
 * are then decoded and must lead back to the same bytes or item. Further cases feed the decoder
 * malformed bytes and too deeply nested lists, and compare the exact error text.
 */
#include "platform/eth/rlp.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"

namespace zelk::eth {
namespace {

RlpItem Str(std::string_view s) { return RlpItem::String(core::AsBytes(s)); }

std::string Hex(const core::Bytes& b) { return core::HexEncode(b); }

// Only for literals known to be valid hexadecimal, since the result is dereferenced without a
// check.
core::Bytes Unhex(std::string_view h) { return *core::HexDecode(h); }

// The examples of Ethereum's RLP documentation.
TEST(RlpTest, EncodesTheDocumentedExamples) {
  // 56 bytes is the shortest string that needs the long form: b8 is b7 plus one length byte, and
  // 38 is 56.
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
  struct Case {
    const char* name;
    RlpItem item;
    std::string want;
  } cases[] = {
      {"dog", Str("dog"), "83646f67"},
      {"cat dog", RlpItem::List({Str("cat"), Str("dog")}), "c88363617483646f67"},
      {"empty string", Str(""), "80"},
      {"empty list", RlpItem::List({}), "c0"},
      {"zero", RlpItem::Uint(uint64_t{0}), "80"},
      {"byte zero", RlpItem::String(core::Bytes{0}), "00"},
      {"byte 0x0f", RlpItem::String(core::Bytes{0x0f}), "0f"},
      {"byte 0x80", RlpItem::String(core::Bytes{0x80}), "8180"},
      {"1024", RlpItem::Uint(uint64_t{1024}), "820400"},
      {"set theory",
       RlpItem::List({RlpItem::List({}), RlpItem::List({RlpItem::List({})}),
                      RlpItem::List({RlpItem::List({}), RlpItem::List({RlpItem::List({})})})}),
       "c7c0c1c0c3c0c1c0"},
      {"56-byte string", Str(lorem), "b838" + core::HexEncode(core::AsBytes(lorem))},
      {"2^64 as big integer", RlpItem::Uint(core::BigInt(1) << 64), "89010000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(RlpEncode(c.item)), c.want);
    auto back = RlpDecode(Unhex(c.want));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    // Integers decode as their strings.
    EXPECT_EQ(Hex(RlpEncode(*back)), c.want);
  }
}

TEST(RlpTest, LongListsUseTheLengthOfLength) {
  std::vector<RlpItem> items(30, Str("ab"));  // 30 x 3 bytes of payload
  const core::Bytes enc = RlpEncode(RlpItem::List(items));
  // Each "ab" encodes as 82 61 62, so the payload is 90 bytes. That is above 55, so the header
  // takes two bytes: f8 (f7 plus one length byte) and the length 90.
  ASSERT_EQ(enc.size(), 2 + 90u);
  EXPECT_EQ(enc[0], 0xf8);
  EXPECT_EQ(enc[1], 90);
  auto back = RlpDecode(enc);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, RlpItem::List(items));
}

TEST(RlpTest, RefusesNonCanonicalAndTruncatedInput) {
  // A value may have one encoding only. 05 stands for itself, so 8105 is refused, and so is
  // b80161, which spends a length byte on a single character. The huge length is 2^64-1, where
  // adding it to an offset would wrap around instead of exceeding the input.
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  } cases[] = {
      {"empty", "", "rlp: input is empty"},
      {"single byte with a prefix", "8105", "rlp: non-canonical size information"},
      {"long form for a short string", "b80161", "rlp: non-canonical size information"},
      {"length with a leading zero", "b9003861", "rlp: non-canonical integer (leading zero bytes) for length"},
      {"string past the end", "83646f", "rlp: value size exceeds available input length"},
      {"list past the end", "c883636174", "rlp: value size exceeds available input length"},
      {"length of length past the end", "b9", "rlp: value size exceeds available input length"},
      {"huge length", "bfffffffffffffffff", "rlp: value size exceeds available input length"},
      {"trailing bytes", "8001", "rlp: input contains more than one value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RlpDecode(Unhex(c.input));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST(RlpTest, RefusesListsNestedBeyondTheLimit) {
  // The innermost list counts as a level: kRlpMaxDepth wraps give one level too many, and the
  // second loop, with one wrap fewer, lands exactly on the limit.
  RlpItem deep = RlpItem::List({});
  for (size_t i = 0; i < kRlpMaxDepth; ++i) deep = RlpItem::List({deep});
  auto got = RlpDecode(RlpEncode(deep));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "rlp: lists nested too deeply");
  RlpItem ok = RlpItem::List({});
  for (size_t i = 0; i + 1 < kRlpMaxDepth; ++i) ok = RlpItem::List({ok});
  EXPECT_TRUE(RlpDecode(RlpEncode(ok)).has_value());
}

}  // namespace
}  // namespace zelk::eth
