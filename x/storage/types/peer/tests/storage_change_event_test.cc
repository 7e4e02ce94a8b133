/*
 * Follows an automatic storage change from its parts to the finished event. The tests start with
 * the mapping of a filled StorageChanged to attribute texts, go on to the amount and id bytes, and
 * end with the builder, whose detail attribute is compared byte for byte in one case and decoded
 * again in another. ExpectEvent keeps the fixed form of the event in one place, so a test lists
 * just the values.
 */
#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/core/bigint.h"
#include "x/storage/types/peer/errors.h"
#include "x/storage/types/peer/storage_change.h"
#include "x/storage/types/peer/storage_changed_event.h"

namespace zelk::storage {
namespace {

// These names stand in the order the event must have. Tests pair them with their values by index,
// so a change of order here means reordering each value list as well.
const char* const kKeys[12] = {"operation",    "subject_id", "intent_id",     "detail",
                               "amount",       "via_facade", "domain",        "actor",
                               "counterparty", "miner_id",   "receipt_count", "result_count"};

// Multiplies exactly in BigInt, since 2^256 is beyond the built-in integers; an exponent of 0
// gives 1.
core::BigInt Pow(unsigned base, unsigned exp) {
  core::BigInt v = 1;
  for (unsigned i = 0; i < exp; ++i) v *= base;
  return v;
}

// The values must hold twelve entries in the order of kKeys, because they are read by index
// without a check of their own.
void ExpectEvent(const chain::Event& e, const std::vector<std::string>& values) {
  EXPECT_EQ(e.type, "ostrel.storage_changed");
  // With fewer attributes the loop would read past the end, so a wrong count leaves this helper;
  // the calling test still goes on.
  ASSERT_EQ(e.attributes.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(kKeys[i]);
    EXPECT_EQ(e.attributes[i].key, kKeys[i]);
    EXPECT_EQ(e.attributes[i].value, values[i]);
    EXPECT_FALSE(e.attributes[i].index);
  }
}

// A record with nothing set still yields every attribute: empty and zero values are written out,
// not dropped.
TEST(StorageChangedEventTest, ZeroRecordHasTheTwelveAttributes) {
  StorageChanged zero;
  zero.Amount = core::BigInt(0);
  ExpectEvent(NewStorageChangedEvent(zero),
              {"", "", "", "", "0", "false", "", "", "", "", "0", "0"});
  // An amount holding no value at all is written like zero.
  ExpectEvent(NewStorageChangedEvent(StorageChanged()),
              {"", "", "", "", "0", "false", "", "", "", "", "0", "0"});
}

TEST(StorageChangedEventTest, FieldTexts) {
  core::Bytes miner(32, 0);
  // Byte 3 is the lowest of the four big-endian id bytes, so a 7 there is miner 7.
  miner[3] = 7;
  StorageChanged c;
  // The blanks and the tab must come through untouched, as must the zero bytes at both ends of
  // IntentId. The largest uint32 further down would turn into -1 if it passed through a signed
  // 32-bit type.
  c.Operation = " expire\tChallenge ";
  c.SubjectId = {0xAB, 0x01};
  c.IntentId = {0x00, 0x00, 0xff, 0x00};
  c.Detail = {0x0a, 0x01, 0x78};
  c.Amount = Pow(10, 18);
  c.ViaFacade = true;
  c.Domain = "proof";
  c.Actor = "cosmos1actor";
  c.Counterparty = "";
  c.MinerId = miner;
  c.ReceiptCount = 4294967295u;
  c.ResultCount = 12;
  ExpectEvent(NewStorageChangedEvent(c),
              {" expire\tChallenge ", "ab01", "0000ff00", "0a0178", "1000000000000000000", "true",
               "proof", "cosmos1actor", "", "00000007" + std::string(56, '0'), "4294967295", "12"});
  // The event writer has no range check and prints a sign; refusing negative amounts is the work
  // of StorageEventAmountBytes.
  c.Amount = core::BigInt(-5);
  EXPECT_EQ(NewStorageChangedEvent(c).attributes[4].value, "-5");
}

TEST(StorageChangeTest, AmountBytes) {
  struct Case {
    const char* name;
    core::BigInt amount;
    std::string hex;  // empty when refused
  };
  // The range is tried at both ends and one step beyond each. 10^18 is 0de0b6b3a7640000, 8 bytes,
  // so 24 zero bytes (48 digits) go in front to fill 32.
  const Case cases[] = {
      {"zero", 0, std::string(64, '0')},
      {"one OST", Pow(10, 18), std::string(48, '0') + "0de0b6b3a7640000"},
      {"2^256-1", Pow(2, 256) - 1, std::string(64, 'f')},
      {"2^256", Pow(2, 256), ""},
      {"-1", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = StorageEventAmountBytes(c.amount);
    // Empty can stand for a refusal because an accepted amount always gives 64 digits.
    if (c.hex.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "storage event amount is outside uint256");
      EXPECT_TRUE(got.error().Is(KindOf(PeerReason::kEventAmountOutOfRange)));
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(core::HexEncode(*got), c.hex);
    }
  }
}

TEST(StorageChangeTest, ModuleAccountAndMinerName) {
  // SHA-256("storagev2") cut to 20 bytes, in bech32.
  EXPECT_EQ(StorageModuleAccountAddress(), "cosmos1xxvtzncqpvfw7k30rd2f6r9f8kercg20v9px2d");
  EXPECT_EQ(core::HexEncode(MinerIdBytes(7)), "00000007" + std::string(56, '0'));
  // Four different bytes show the place of each one; little-endian order would give 04030201.
  EXPECT_EQ(core::HexEncode(MinerIdBytes(0x01020304)), "01020304" + std::string(56, '0'));
}

TEST(StorageChangeTest, BuildsDetailRecordAndEvent) {
  const core::Bytes subject(32, 0x11), intent(32, 0x22), miner = MinerIdBytes(9);
  StorageChange change{"expireChallenge", "proof", "", std::nullopt, subject, intent, miner, 0, 0};
  auto event = BuildStorageChangeEvent(change);
  ASSERT_TRUE(event.has_value()) << event.error().Text();

  // The detail: field 1, then 2, 3, 4 and 6 of 32 bytes each; 5, 7 and 8 are zero and absent.
  std::string detail = "0a0f" + core::HexEncode(core::Bytes{'e', 'x', 'p', 'i', 'r', 'e', 'C', 'h',
                                                            'a', 'l', 'l', 'e', 'n', 'g', 'e'});
  // A tag byte is the field number times 8 plus wire type 2, so 12, 1a, 22 and 32 are fields 2, 3,
  // 4 and 6, and 20 is the length 32. Field 6 is present even without an amount, because zero is
  // 32 zero bytes and not an empty value.
  detail += "1220" + core::HexEncode(subject) + "1a20" + core::HexEncode(intent) + "2220" +
            core::HexEncode(miner) + "3220" + std::string(64, '0');
  ExpectEvent(*event, {"expireChallenge", core::HexEncode(subject), core::HexEncode(intent), detail,
                       "0", "false", "proof", "cosmos1xxvtzncqpvfw7k30rd2f6r9f8kercg20v9px2d", "",
                       core::HexEncode(miner), "0", "0"});

  // The two counts differ, so a swap of receipts and results would show.
  StorageChange finalize{"autoFinalize",     "deal",  "cosmos1owner",
                         Pow(10, 18),        subject, intent,
                         core::Bytes(32, 0), 6,       5};
  auto fin = BuildStorageChangeEvent(finalize);
  ASSERT_TRUE(fin.has_value());
  const auto& attrs = fin->attributes;
  EXPECT_EQ(attrs[4].value, "1000000000000000000");
  EXPECT_EQ(attrs[8].value, "cosmos1owner");
  EXPECT_EQ(attrs[10].value, "6");
  EXPECT_EQ(attrs[11].value, "5");
  // ... and the detail carries the amount as 32 bytes and both counts.
  StorageChangedDetail decoded;
  // Decoding the hex of the detail attribute lets the fields be checked by name, without spelling
  // out the record's bytes again.
  ASSERT_TRUE(decoded.Unmarshal(core::HexDecode(attrs[3].value).value()).has_value());
  EXPECT_EQ(core::HexEncode(decoded.Amount), std::string(48, '0') + "0de0b6b3a7640000");
  EXPECT_EQ(decoded.ReceiptCount, 6u);
  EXPECT_EQ(decoded.ResultCount, 5u);
  EXPECT_EQ(decoded.Operation, "autoFinalize");
  EXPECT_FALSE(decoded.ViaFacade);
}

// An amount that does not fit must stop the whole build. Cut to 32 bytes, 2^256 would be recorded
// as 0.
TEST(StorageChangeTest, RefusesAmountsOutsideUint256) {
  const core::BigInt amounts[] = {Pow(2, 256), -1, -Pow(2, 256)};
  for (const core::BigInt& amount : amounts) {
    SCOPED_TRACE(core::ToDecimal(amount));
    StorageChange change{"expireRepairTask", "repair",        "", amount, core::Bytes(32, 1),
                         core::Bytes(32, 2), MinerIdBytes(1), 0,  0};
    auto event = BuildStorageChangeEvent(change);
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().Text(), "storage event amount is outside uint256");
  }
  // The largest amount that fits must pass, and its attribute must carry all 78 digits.
  StorageChange top{
      "reopenRepairTask", "repair", "", Pow(2, 256) - 1, core::Bytes(32, 1), core::Bytes(32, 2),
      MinerIdBytes(1),    0,        0};
  auto event = BuildStorageChangeEvent(top);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->attributes[4].value,
            "115792089237316195423570985008687907853269984665640564039457584007913129639935");
}

}  // namespace
}  // namespace zelk::storage
