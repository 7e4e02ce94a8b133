// Request text parsing, the view rendering helpers, the state names and the reserve share.
#include "x/storage/keeper/service/queries/query_text.h"

#include <gtest/gtest.h>

#include "platform/chain/query_status.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/encoding/bech32.h"

namespace zelk::storage::keeper {
namespace {

// Holds the digits A to F in upper case, so one constant tests that input may be in upper case
// and, further down, that rendered ids come out in lower case.
constexpr std::string_view kUpperDigits =
    "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// The decode result is used unchecked because the constant is 64 valid hex digits, which fill the
// 32 bytes of the hash exactly.
Hash ExpectedId() {
  Hash h{};
  auto b = core::HexDecode(kUpperDigits);
  std::copy(b->begin(), b->end(), h.begin());
  return h;
}

TEST(QueryHash32Test, AcceptsPrefixesPaddingAndEitherCase) {
  const std::string digits(kUpperDigits);
  // Surrounding blanks, tabs and newlines are dropped, then the route's prefix, then `0x`. Each of
  // these may be missing: plain digits pass although a prefix is given.
  struct Case {
    std::string text;
    std::string prefix;
  } cases[] = {
      {" intent_0x" + digits + " ", "intent_"},
      {digits, "intent_"},
      {"0x" + digits, "intent_"},
      {"\t" + std::string("0x") + digits + "\n", ""},
      {"session_" + digits, "session_"},
      {"0x" + core::HexEncode(ExpectedId()), "record_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = queryHash32(c.text, c.prefix);
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    EXPECT_EQ(*id, ExpectedId());
  }
}

TEST(QueryHash32Test, RefusesMisplacedPrefixesAndBadLengthsWithInvalidArgument) {
  const std::string digits(kUpperDigits);
  // The prefix comes before `0x` and both are case-sensitive, so `0xintent_`, `0X` and `INTENT_`
  // leave too many characters. The blank-padded case has 63 digits and the next one 65. The
  // message quotes the text as it was sent, blanks included, not the trimmed form.
  struct Case {
    std::string text;
    std::string prefix;
    std::string error;
  } cases[] = {
      {"0xintent_" + digits, "intent_",
       "id must be 64 hex characters, got \"0xintent_" + digits + "\""},
      {"0X" + digits, "intent_", "id must be 64 hex characters, got \"0X" + digits + "\""},
      {"INTENT_" + digits, "intent_",
       "id must be 64 hex characters, got \"INTENT_" + digits + "\""},
      {" " + digits.substr(1) + " ", "intent_",
       "id must be 64 hex characters, got \" " + digits.substr(1) + " \""},
      {digits + "0", "intent_", "id must be 64 hex characters, got \"" + digits + "0\""},
      {"intent_" + digits, "", "id must be 64 hex characters, got \"intent_" + digits + "\""},
      {"", "", "id must be 64 hex characters, got \"\""},
      {"0x", "", "id must be 64 hex characters, got \"0x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = queryHash32(c.text, c.prefix);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Text(), c.error);
    EXPECT_EQ(chain::QueryStatusCode(id.error()), chain::kGrpcInvalidArgument);
  }
  // The length is still 64, so this passes the length check and fails in hex decoding, which has a
  // message of its own. Only its start is compared, as the rest comes from the decoder.
  std::string with_g = digits;
  with_g[10] = 'g';
  auto bad = queryHash32(with_g, "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("id is not hex: ")) << bad.error().Text();
  EXPECT_EQ(chain::QueryStatusCode(bad.error()), chain::kGrpcInvalidArgument);
}

// Blanks around the address are dropped, as for ids. The hex form is refused here, although views
// also show addresses that way.
TEST(QueryAddr20Test, ReadsBech32AccountsOfTwentyBytesOnly) {
  Address a{};
  a.fill(0x11);
  const std::string good = encoding::AccountAddressToBech32(a);
  auto parsed = queryAddr20("  " + good + " ");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(*parsed, a);

  const std::string hex = "0x" + core::HexEncode(a);
  // Well-formed bech32 whose only fault is a human-readable prefix of another chain.
  const std::string other = *encoding::ConvertAndEncode("osmo", a);
  // The right prefix with 32 bytes of data. It decodes as an account and is refused by the later
  // width check, hence the different message.
  const std::string wide = *encoding::ConvertAndEncode("cosmos", core::Bytes(32, 0x22));
  struct Case {
    std::string text;
    std::string starts;
  } cases[] = {
      {hex, "invalid address \"" + hex + "\": "},
      {other, "invalid address \"" + other + "\": "},
      {"", "invalid address \"\": "},
      {wide, "address \"" + wide + "\" is not 20 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = queryAddr20(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with(c.starts)) << r.error().Text();
    EXPECT_EQ(chain::QueryStatusCode(r.error()), chain::kGrpcInvalidArgument);
  }
  // The loop compares only how each text starts. The width message has no decoder detail after it,
  // so here it is checked in full.
  EXPECT_EQ(queryAddr20(wide).error().Text(), "address \"" + wide + "\" is not 20 bytes");
}

TEST(QueryRenderTest, EvmAndBech32FormsAndHexRules) {
  // Known checksummed addresses of the EIP-55 document.
  for (std::string_view want :
       {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB"}) {
    // The bytes are decoded from lower-case digits, so the mixed case in the expected text can
    // only come from the checksum that `renderAddrEvm` computes.
    std::string lower(want.substr(2));
    // The cast matters because `std::tolower` is undefined for negative values other than EOF, and
    // `char` may be signed.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Address a{};
    auto b = core::HexDecode(lower);
    std::copy(b->begin(), b->end(), a.begin());
    EXPECT_EQ(renderAddrEvm(a), want);
  }
  const Address zero{};
  // The zero address stands for no address and renders as empty in both forms. Ids come in two
  // kinds: `hex32` prints a zero id as 64 zeros, and `hex32OrEmpty` gives an empty string.
  EXPECT_EQ(renderAddrEvm(zero), "");
  EXPECT_EQ(renderAddrBech32(zero), "");
  const Hash zero_id{};
  EXPECT_EQ(hex32(zero_id), std::string(64, '0'));
  EXPECT_EQ(hex32OrEmpty(zero_id), "");
  EXPECT_EQ(intentIDText(ExpectedId()),
            "intent_00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  // One byte in hex without padding: 0x01 gives `1`, not `01`.
  EXPECT_EQ(byteHex(0x01), "1");
  EXPECT_EQ(byteHex(0x96), "96");
  EXPECT_EQ(byteHex(0x0a), "a");
}

TEST(QueryNamesTest, EveryTableNamesItsValuesAndFallsBackToUnknown) {
  // Each row pairs a name function with a code. Unnamed codes keep their number, such as the gap
  // at intent status 3 and the values just past each end. Access reason 0 is the exception and
  // gives an empty string, since it means that no reason is set. The 255 row checks that the code
  // prints as a number and not as a character.
  struct Case {
    std::string (*name)(uint8_t);
    uint8_t value;
    std::string want;
  } cases[] = {
      {intentStatusString, 1, "pending"},
      {intentStatusString, 2, "committing"},
      {intentStatusString, 3, "unknown_3"},
      {intentStatusString, 4, "uploaded"},
      {intentStatusString, 5, "finalized"},
      {intentStatusString, 6, "expired"},
      {intentStatusString, 7, "terminated"},
      {intentStatusString, 8, "settled"},
      {intentStatusString, 0, "unknown_0"},
      {intentStatusString, 9, "unknown_9"},
      {storageStatusString, 1, "awaiting_upload"},
      {storageStatusString, 2, "committed"},
      {storageStatusString, 3, "active"},
      {storageStatusString, 4, "expired"},
      {storageStatusString, 5, "terminating"},
      {storageStatusString, 6, "deleted"},
      {storageStatusString, 0, "unknown_0"},
      {storageStatusString, 7, "unknown_7"},
      {accessReasonString, 0, ""},
      {accessReasonString, 1, "governance_freeze"},
      {accessReasonString, 2, "governance_block"},
      {accessReasonString, 3, "governance_delete"},
      {accessReasonString, 4, "upload_expired"},
      {accessReasonString, 5, "billing_expired"},
      {accessReasonString, 6, "owner_deleted"},
      {accessReasonString, 7, "retention_closed"},
      {accessReasonString, 8, "unknown_8"},
      {minerStatusString, 1, "active"},
      {minerStatusString, 2, "draining"},
      {minerStatusString, 3, "exiting"},
      {minerStatusString, 4, "exited"},
      {minerStatusString, 5, "unknown_5"},
      {minerStatusString, 0, "unknown_0"},
      {sessionStatusString, 1, "active"},
      {sessionStatusString, 2, "closed"},
      {sessionStatusString, 3, "cancelled"},
      {sessionStatusString, 4, "expired"},
      {sessionStatusString, 5, "unknown_5"},
      {sessionStatusString, 255, "unknown_255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.name(c.value), c.want);
  }
}

// The locked fee already contains the reserve, so the share is locked * bps / (10000 + bps). For
// 10500 at 500 bps that is 10500 * 500 / 10500 = 500, and for 10499 it is 499.95, cut to 499. At
// 10000 bps half of 20000 is reserve.
TEST(IntentServiceReserveTest, PermanentShareRoundsTowardZero) {
  struct Case {
    const char* name;
    // A duration of 0 marks permanent storage. Any reserve needs it: the one-day case has the same
    // rate and fee and gets 0.
    uint32_t duration;
    uint16_t bps;
    Amount locked;
    int64_t want;
  } cases[] = {
      {"10500 wei at 500 bps", 0, 500, core::BigInt(10500), 500},
      {"10499 wei at 500 bps", 0, 500, core::BigInt(10499), 499},
      {"term intent", 86400, 500, core::BigInt(10500), 0},
      {"zero basis points", 0, 0, core::BigInt(10500), 0},
      {"no locked fee", 0, 500, std::nullopt, 0},
      {"all reserve", 0, 10000, core::BigInt(20000), 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Intent in;
    in.Policy.DurationSeconds = c.duration;
    in.Policy.PermanentReserveBPS = c.bps;
    in.LockedFee = c.locked;
    EXPECT_EQ(intentServiceReserve(in).str(), std::to_string(c.want));
  }
}

}  // namespace
}  // namespace zelk::storage::keeper
