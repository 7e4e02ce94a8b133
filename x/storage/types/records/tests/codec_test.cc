/*
 * Pins the byte format of the canonical encoder and decoder, and the texts and identity of the
 * errors built by the format helpers. Encoder cases compare output with fixed hex, and decoder
 * cases read fixed bytes or freshly encoded amounts. Both sides hold a sticky error: after the
 * first overflow or short read, later amounts are not written and later reads yield zero or empty
 * values. Callers may therefore run a whole sequence and check once at the end.
 */
#include "x/storage/types/records/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::Pow2;

std::string Hex(const core::Bytes& b) { return core::HexEncode(b); }

TEST(CanonicalEncoderTest, WritesEachWidthBigEndian) {
  Encoder e;
  e.U8(0xAB);
  e.Bool(true);
  e.Bool(false);
  e.U16(0x0102);
  e.U32(0x03040506);
  e.U64(0x0708090A0B0C0D0EULL);
  // Two's complement: -2 comes out as seven ff bytes and a last fe.
  e.I64(-2);
  e.Bytes(core::ToBytes("xy"));
  // Bytes writes no length, while Bytes16 and Bytes32 put a 2-byte or 4-byte length first: "abc"
  // becomes 0003 616263 and "d" becomes 00000001 64.
  e.Bytes16(core::ToBytes("abc"));
  e.Bytes32(core::ToBytes("d"));
  ASSERT_EQ(e.Err(), nullptr);
  EXPECT_EQ(Hex(e.BytesCopy()),
            "ab0100"
            "0102"
            "03040506"
            "0708090a0b0c0d0e"
            "fffffffffffffffe"
            "7879"
            "0003616263"
            "0000000164");
}

TEST(CanonicalEncoderTest, AmountsWriteSixteenBytesOrFailWithOverflow) {
  struct Case {
    std::string name;
    Amount value;
    std::string hex;  // empty: "u128 overflow"
  };
  // An unset amount and zero share one encoding, so a reader cannot tell them apart. 2^64 puts its
  // 1 in the last byte of the high half, which would expose swapped halves.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, std::string(32, '0')},
      {"zero", core::BigInt(0), std::string(32, '0')},
      {"one", core::BigInt(1), std::string(31, '0') + "1"},
      {"2^64", Pow2(64), "0000000000000001" + std::string(16, '0')},
      {"2^128-1", Pow2(128) - 1, std::string(32, 'f')},
      {"2^128", Pow2(128), ""},
      {"minus one", core::BigInt(-1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e;
    e.U128(c.value);
    auto out = std::move(e).Finish();
    if (c.hex.empty()) {
      ASSERT_FALSE(out.has_value());
      EXPECT_TRUE(out.error().Is(ErrU128Overflow()));
      EXPECT_EQ(out.error().Text(), "u128 overflow");
    } else {
      ASSERT_TRUE(out.has_value()) << out.error().Text();
      EXPECT_EQ(Hex(*out), c.hex);
    }
  }
}

TEST(CanonicalEncoderTest, FirstOverflowStaysAndLaterAmountsAreNotWritten) {
  Encoder e;
  e.U8(7);
  e.U128(Pow2(128));
  const size_t after_first = e.BytesCopy().size();
  // 5 would fit in 16 bytes, but the recorded overflow blocks it. The size stays at the single
  // byte written by U8, so a failed amount leaves no partial bytes either.
  e.U128(core::BigInt(5));
  EXPECT_EQ(after_first, 1u);
  EXPECT_EQ(e.BytesCopy().size(), 1u);
  ASSERT_NE(e.Err(), nullptr);
  EXPECT_TRUE(e.Err()->Is(ErrU128Overflow()));
}

TEST(CanonicalDecoderTest, ReadsEachWidthBigEndian) {
  // The last two rows together form one 16-byte amount of value 1: 10 zero bytes, then 5 more and
  // 01.
  const core::Bytes in = *core::HexDecode(
      "ab"
      "0102"
      "03040506"
      "0708090a0b0c0d0e"
      "fffffffffffffffe"
      "7879"
      "00000000000000000000"
      "000000000001");
  Decoder d(in);
  EXPECT_EQ(d.U8(), 0xAB);
  EXPECT_EQ(d.U16(), 0x0102);
  EXPECT_EQ(d.U32(), 0x03040506u);
  EXPECT_EQ(d.U64(), 0x0708090A0B0C0D0EULL);
  EXPECT_EQ(d.I64(), -2);
  EXPECT_EQ(d.Text(2), "xy");
  EXPECT_EQ(d.U128(), core::BigInt(1));
  EXPECT_EQ(d.Remaining(), 0u);
  EXPECT_TRUE(d.Finish([](size_t) { return core::Error::New("trailing"); }).has_value());
}

TEST(CanonicalDecoderTest, AmountsReadBackUnchanged) {
  // 2^64 + 3 sets bits in both 64-bit halves, and 2^127 sets the top bit, which a signed reading
  // would turn negative.
  for (const core::BigInt& v :
       {core::BigInt(0), core::BigInt(1), Pow2(64), Pow2(64) + 3, Pow2(127), Pow2(128) - 1}) {
    SCOPED_TRACE(core::ToDecimal(v));
    Encoder e;
    e.U128(v);
    const core::Bytes b = std::move(e).Take();
    ASSERT_EQ(b.size(), 16u);
    Decoder d(b);
    EXPECT_EQ(d.U128(), v);
    EXPECT_EQ(d.Err(), nullptr);
  }
}

TEST(CanonicalDecoderTest, ShortReadRecordsTruncationOnceAndLaterReadsYieldZero) {
  const core::Bytes in = {0x01, 0x02, 0x03};
  Decoder d(in);
  EXPECT_EQ(d.U32(), 0u);  // 3 bytes left: too few
  ASSERT_NE(d.Err(), nullptr);
  EXPECT_TRUE(d.Err()->Is(ErrTruncatedCanonicalValue()));
  EXPECT_EQ(d.Err()->Text(), "truncated canonical value");
  // The position did not move, but nothing more is read once the error is recorded.
  EXPECT_EQ(d.U8(), 0u);
  EXPECT_EQ(d.U16(), 0u);
  EXPECT_TRUE(d.Bytes(1).empty());
  EXPECT_EQ(d.Text(1), "");
  EXPECT_EQ(d.U128(), core::BigInt(0));
  std::array<uint8_t, 2> a{};
  d.Fill(a);
  EXPECT_EQ(a, (std::array<uint8_t, 2>{0, 0}));
  // All three bytes are still unread, yet Finish returns the recorded truncation and not the
  // trailing-bytes error.
  auto done = d.Finish([](size_t) { return core::Error::New("trailing"); });
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().Is(ErrTruncatedCanonicalValue()));
}

TEST(CanonicalDecoderTest, StrictBooleanRead) {
  struct Case {
    std::string name;
    core::Bytes in;
    bool truncated_first;
    std::string want;  // "true", "false" or the error text
  };
  const std::vector<Case> cases = {
      {"zero", {0}, false, "false"},
      {"one", {1}, false, "true"},
      {"two", {2}, false, "canonical boolean must be 0 or 1"},
      {"ff", {0xFF}, false, "canonical boolean must be 0 or 1"},
      {"missing", {}, false, "truncated canonical value"},
      {"after an earlier truncation", {1}, true, "truncated canonical value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(c.in);
    // Asks for 8 bytes where one is left. ReadBool must then return that error, although the
    // remaining byte is a valid 1.
    if (c.truncated_first) (void)d.U64();  // records the truncation error
    auto got = d.ReadBool();
    if (got.has_value()) {
      EXPECT_EQ(*got ? "true" : "false", c.want);
    } else {
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(CanonicalDecoderTest, NonCanonicalBoolIsNotRecordedInTheReader) {
  const core::Bytes in = {2, 0x11};
  Decoder d(in);
  // The bad boolean is reported only in the returned result, so a caller that drops the result
  // would not find it through Err or Finish. The byte 2 is still consumed, and the next read gives
  // 0x11.
  ASSERT_FALSE(d.ReadBool().has_value());
  EXPECT_EQ(d.Err(), nullptr);
  EXPECT_EQ(d.U8(), 0x11);
}

TEST(CanonicalDecoderTest, LenientBoolTakesAnyNonZeroByteAsTrue) {
  const core::Bytes in = {0, 1, 2, 0xFF};
  Decoder d(in);
  EXPECT_FALSE(d.LenientBool());
  EXPECT_TRUE(d.LenientBool());
  EXPECT_TRUE(d.LenientBool());
  EXPECT_TRUE(d.LenientBool());
  // This false comes from the short read, not from a stored 0; only Err tells the two apart.
  EXPECT_FALSE(d.LenientBool());  // nothing left
  EXPECT_NE(d.Err(), nullptr);
}

TEST(CanonicalDecoderTest, FinishReportsTrailingBytesWithTheirCount) {
  const core::Bytes in = {1, 2, 3, 4};
  Decoder d(in);
  (void)d.U8();
  // Finish passes the number of unread bytes to the callback, which builds the record's own error:
  // 4 bytes less the one read gives 3.
  auto done = d.Finish([](size_t left) { return Errorf("x has %d trailing bytes", {Dec(left)}); });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Text(), "x has 3 trailing bytes");
}

TEST(CanonicalDecoderTest, DecodedBytesAreCopiesOfTheInput) {
  core::Bytes in = {1, 2, 3, 4};
  Decoder d(in);
  // Overwriting the results must leave the input as it was, which fails if either read hands out a
  // view into it.
  core::Bytes got = d.Bytes(2);
  std::array<uint8_t, 2> arr = d.Array<2>();
  got[0] = 9;
  arr[0] = 9;
  EXPECT_EQ(in, (core::Bytes{1, 2, 3, 4}));
}

TEST(RecordErrorFormatTest, DetailedErrorsKeepTheirBase) {
  const core::Error base = core::Error::New("invalid thing");
  // Wrapf puts the base text and a colon before the detail and keeps the base findable through Is,
  // whereas Errorf makes an error with no base.
  const core::Error e = Wrapf(base, "width %d, want %d", {Dec(128), Dec(129)});
  EXPECT_EQ(e.Text(), "invalid thing: width 128, want 129");
  EXPECT_TRUE(e.Is(base));
  EXPECT_FALSE(Errorf("plain %d", {Dec(-5)}).Is(base));
  EXPECT_EQ(Errorf("plain %d", {Dec(-5)}).Text(), "plain -5");
  // A null error gives the same text as Go's fmt package prints for nil under %w and %v.
  EXPECT_EQ(VerbW(nullptr), "%!w(<nil>)");
  EXPECT_EQ(VerbV(nullptr), "<nil>");
  EXPECT_EQ(VerbW(&base), "invalid thing");
}

}  // namespace
}  // namespace zelk::storage
