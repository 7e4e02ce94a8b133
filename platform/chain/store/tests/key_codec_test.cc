/*
 * Checks the byte layout of store keys from both sides: KeyBuilder chains fields onto a prefix and
 * KeyReader takes them off again. Keys carry no field tags, so a reader must ask for the same
 * fields in the same order as they were built. Builder errors come out of Build(), reader errors
 * out of the read that fails, and Finish() catches bytes left unread.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/chain/store/key_builder.h"
#include "platform/chain/store/key_reader.h"
#include "platform/chain/store/store_errors.h"
#include "platform/core/status_macros.h"

namespace zelk::chain {
namespace {

// The error of a read, without its value.
template <typename T>
core::Status AsStatus(const core::Result<T>& r) {
  // Lets reads of different value types share the one Status signature that the table of malformed
  // keys needs.
  if (!r) return core::Fail(r.error());
  return {};
}

TEST(KeyCodecTest, FieldsAreBigEndianAtFixedWidth) {
  auto key = KeyBuilder({0x96, 0x03}).U16(0x0102).U32(0x03040506).U64(0x0708090A0B0C0D0E).Build();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (core::Bytes{0x96, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                               0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
  // The two's complement bits are written unchanged, so a negative number starts with a high byte
  // and would sort after the non-negative ones.
  auto time = KeyBuilder({0x8C}).I64(-2).Build();
  ASSERT_TRUE(time);
  EXPECT_EQ(*time, (core::Bytes{0x8C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  // A length-prefixed field carries its length; raw text follows as it is.
  auto text = KeyBuilder({0x04}).LengthPrefixed(std::string_view("ab")).Raw(std::string_view("cd")).Build();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, (core::Bytes{0x04, 0x02, 'a', 'b', 'c', 'd'}));
}

TEST(KeyCodecTest, ByteOrderIsFieldOrder) {
  // Later times and larger numbers sort later, whatever their low bytes.
  const int64_t times[] = {0, 1, 255, 256, 86400, int64_t{1} << 40, INT64_MAX};
  for (size_t i = 0; i + 1 < std::size(times); ++i) {
    SCOPED_TRACE(times[i]);
    // The earlier time is followed by FF bytes and the later by 00 bytes, so the order holds only
    // if the time decides before the next field is looked at. The pair 255 and 256 would come out
    // reversed with the low byte first.
    auto a = KeyBuilder({0x9F}).I64(times[i]).Fixed(core::Bytes(32, 0xFF)).Build();
    auto b = KeyBuilder({0x9F}).I64(times[i + 1]).Fixed(core::Bytes(32, 0x00)).Build();
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b);
  }
}

TEST(KeyCodecTest, RoundTrip) {
  const core::Bytes id(32, 0xA5);
  // High bytes and a zero inside the field show that its end comes from the length, not from a
  // terminator or a sign.
  const core::Bytes address = {0x80, 0x01, 0xFF, 0x00, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                               12, 13, 14, 15};
  auto key = KeyBuilder({0x96, 0x05})
                 .Byte(0xEE)
                 .U16(65535)
                 .U32(7)
                 .U64(UINT64_MAX)
                 .I64(-1700000000)
                 .Fixed(id)
                 .LengthPrefixed(address)
                 .LengthPrefixed(core::Bytes{})
                 .Raw(std::string_view("tail"))
                 .Build();
  ASSERT_TRUE(key);
  // The reader keeps a position that each successful read moves on, so the calls below follow the
  // builder's order exactly.
  KeyReader r(*key);
  ASSERT_TRUE(r.Prefix(core::Bytes{0x96, 0x05}));
  EXPECT_EQ(*r.Byte(), 0xEE);
  EXPECT_EQ(*r.U16(), 65535);
  EXPECT_EQ(*r.U32(), 7u);
  EXPECT_EQ(*r.U64(), UINT64_MAX);
  EXPECT_EQ(*r.I64(), -1700000000);
  auto got_id = r.Fixed(32);
  ASSERT_TRUE(got_id);
  EXPECT_EQ(core::Bytes(got_id->begin(), got_id->end()), id);
  auto got_address = r.LengthPrefixed();
  ASSERT_TRUE(got_address);
  EXPECT_EQ(core::Bytes(got_address->begin(), got_address->end()), address);
  auto got_empty = r.LengthPrefixed();
  ASSERT_TRUE(got_empty);
  EXPECT_TRUE(got_empty->empty());
  // Four raw bytes are still unread, so Finish() must fail; Rest() takes them, and only then does
  // it succeed.
  EXPECT_FALSE(r.Finish());
  EXPECT_EQ(core::AsText(r.Rest()), "tail");
  EXPECT_TRUE(r.Finish());
}

TEST(KeyCodecTest, MalformedKeysAreRefused) {
  const core::Bytes key = {0x81, 0x00, 0x01, 0x02, 0x05, 'a', 'b'};
  struct Case {
    const char* name;
    // Reads the key and gives the first failure.
    std::function<core::Status(KeyReader&)> read;
    StoreReason reason;
    const char* text;
  };
  const Case cases[] = {
      {"wrong prefix", [](KeyReader& r) { return r.Prefix(core::Bytes{0x80}); },
       StoreReason::kKeyPrefixMismatch, "key does not start with prefix 80"},
      {"prefix longer than key",
       [](KeyReader& r) { return r.Prefix(core::Bytes{0x81, 0, 1, 2, 5, 'a', 'b', 0}); },
       StoreReason::kKeyPrefixMismatch, "key does not start with prefix 81000102056162" "00"},
      {"u64 past the end",
       [](KeyReader& r) -> core::Status {
         // The prefix takes 1 of the 7 bytes, which leaves 6 where a U64 needs 8.
         RETURN_IF_ERROR(r.Prefix(core::Bytes{0x81}));
         return AsStatus(r.U64());
       },
       StoreReason::kKeyTooShort, "key is too short: u64 at offset 1 needs 8 bytes, 6 left"},
      {"length past the end",
       [](KeyReader& r) -> core::Status {
         // Skips 81 00 01 02 so that the next byte, 05, is read as a length. The error's offset 5
         // lies just after that length byte, where only 'a' and 'b' remain.
         RETURN_IF_ERROR(AsStatus(r.Fixed(4)));
         return AsStatus(r.LengthPrefixed());
       },
       StoreReason::kKeyTooShort,
       "key is too short: length-prefixed field at offset 5 needs 5 bytes, 2 left"},
      {"trailing bytes",
       [](KeyReader& r) -> core::Status {
         RETURN_IF_ERROR(r.Prefix(core::Bytes{0x81}));
         // Prefix and U32 use 1 + 4 bytes, leaving 2 of the 7 for Finish() to refuse.
         RETURN_IF_ERROR(AsStatus(r.U32()));
         return r.Finish();
       },
       StoreReason::kKeyTrailingBytes, "key has 2 bytes after its last field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each case starts again at offset 0.
    KeyReader r(key);
    core::Status s = c.read(r);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(StoreErrorKind(c.reason)));
    EXPECT_EQ(s.error().Text(), c.text);
  }
  KeyReader empty(core::Bytes{});
  EXPECT_FALSE(empty.Byte());
}

TEST(KeyCodecTest, OverlongLengthPrefixedFieldIsRefused) {
  // The length is stored in one byte, so 255 is the longest field. The chain carries on past the
  // bad field, and the error is still there at Build().
  auto key = KeyBuilder({0x01}).LengthPrefixed(core::Bytes(256, 'x')).U16(1).Build();
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().Is(StoreErrorKind(StoreReason::kKeyFieldTooLong)));
  EXPECT_EQ(key.error().Text(), "key field of 256 bytes is longer than 255");
  EXPECT_TRUE(KeyBuilder({0x01}).LengthPrefixed(core::Bytes(255, 'x')).Build());
}

}  // namespace
}  // namespace zelk::chain
