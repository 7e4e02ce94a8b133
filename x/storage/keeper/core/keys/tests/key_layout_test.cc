// The exact bytes of the store's keys. The expected texts are written from the layout (prefix
// bytes, then the fields big-endian at their widths), with the ids spelt out as hex, not from
// the builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/keys/session_keys.h"

namespace zelk::storage::keeper {
namespace {

// Ids 01 02 .. 20 and 41 42 .. 60, an address A0 A1 .. B3.
Hash IdA() {
  Hash h{};
  // Counts from 1, so the last of the 32 bytes is 0x20. No two bytes are alike, so a builder that
  // dropped, repeated or reversed bytes of an id would change the text.
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i + 1);
  return h;
}
// Runs from 0x41 to 0x60, clear of IdA's 01 to 20 and the address's A0 to B3. In a key with two
// ids, or an id and an address, swapped fields therefore give different bytes.
Hash IdB() {
  Hash h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(0x41 + i);
  return h;
}
Address Addr() {
  Address a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(0xA0 + i);
  return a;
}
// These literals repeat by hand what the three helpers compute. The expected texts are joined from
// them and not from HexEncode(IdA()), so an encoder that garbled its output could not agree with
// itself. A change to a helper's loop needs the same change here.
const std::string kA = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
const std::string kB = "4142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f60";
const std::string kAddr = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";

struct KeyCase {
  std::string name;
  core::Bytes key;
  // Lower-case hex, two digits a byte, because the comparison is of text and case counts. Spaces
  // are allowed and are removed before comparing.
  std::string hex;
  // In bytes, prefix and sub-kind included. The latest delete generation, for instance, is 2 + 32
  // + 2 + 4 + 32 + 1 = 73.
  size_t length;
};

// Pins the stored format. Rows already in a store are found only under these bytes, so a changed
// width or field order would make them unreachable.
TEST(KeyLayout, KeysHaveTheirExactBytes) {
  // The widths can be read off the rows: times and days take 8 bytes, miner ids 4, slots and
  // segments 2. In the reverse-active row 899 is 3 * 256 + 131, hence 0383; day 19682 is seven
  // after 0x4CDB, hence 4ce2. The vesting liability key a4 is also the front of the marker key
  // a401, so a prefix walk from a4 would meet both.
  const std::vector<KeyCase> cases = {
      // A deadline of 1700000000 is 0x6553F100.
      {"upload deadline row", UploadDeadlineKey(1'700'000'000, IdA()), "8c000000006553f100" + kA,
       41},
      // Segment 1, shard 1 is slot 7.
      {"slot receipt of slot 7", SlotReceiptKey(IdA(), 1 * 6 + 1), "81" + kA + "0007", 35},
      {"aggregate of miner 42", MinerIntentAggregateKey(IdA(), 42), "83" + kA + "0000002a", 37},
      // 1700000000 / 86400 = day 19675 = 0x4CDB.
      {"reward bucket day", MiningRewardBucketKey(Addr(), DayOf(1'700'000'000)),
       "a3" + kAddr + "0000000000004cdb", 29},
      {"intent record", IntentKey(IdA()), "80" + kA, 33},
      {"commit summary", CommitSummaryKey(IdA()), "82" + kA, 33},
      {"segment state 149", SegmentStateKey(IdA(), 149), "8d" + kA + "0095", 35},
      {"intent counter", IntentCounterKey(), "89", 1},
      {"billing expiry", BillingExpiryKey(0x0102030405060708, IdB()), "9f0102030405060708" + kB,
       41},
      {"purge queue", PurgeQueueKey(IdB()), "8e" + kB, 33},
      {"forward active", ForwardActiveKey(42, 9), "860000002a0000000000000009", 13},
      {"reverse active", ReverseActiveKey(IdA(), 899), "9e" + kA + "0383", 35},
      {"miner slot", MinerSlotKey(42, IdA(), 5), "870000002a" + kA + "0005", 39},
      {"pending activation", PendingActivationKey(IdA(), 42, 5), "9c" + kA + "0000002a0005", 39},
      {"shard ref", ShardRefKey(42, IdA(), IdB()), "900000002a" + kA + kB, 69},
      {"auto-finalise queue", AutoFinalizeQueueKey(500, IdA()),
       "88"
       "00000000000001f4" +
           kA,
       41},
      {"auto-finalise cursor", AutoFinalizeCursorKey(), "8f", 1},
      {"upload session", UploadSessionKey(IdB()), "9601" + kB, 34},
      {"client-ref index", SessionClientRefKey(Addr(), IdB()), "9602" + kAddr + kB, 54},
      {"session due index", SessionDueKey(1'700'086'400, IdB()), "960300000000655542 80" + kB, 42},
      {"gas-account index", SessionGasAccountKey(Addr()), "9604" + kAddr, 22},
      {"agent index", SessionAgentKey(Addr(), IdB()), "9605" + kAddr + kB, 54},
      {"miner record", MinerKey(0x01020304), "8401020304", 5},
      {"miner address", MinerAddressKey(Addr()), "85" + kAddr, 21},
      {"miner id mark", MinerHighWaterKey(), "8a", 1},
      {"provider", ProviderKey(7), "9500000007", 5},
      {"redemption queue", RedemptionKey(1'700'000'000, 7), "a0000000006553f10000000007", 13},
      {"network stored bytes", NetworkStoredBytesKey(), "ac", 1},
      {"free proof quota", FreeProofQuotaKey(Addr()), "b8" + kAddr, 21},
      {"free announce quota", FreeAnnounceQuotaKey(Addr()), "b9" + kAddr, 21},
      {"free maintenance quota", FreeMaintenanceQuotaKey(Addr()), "ba" + kAddr, 21},
      {"pending free duty", PendingFreeDutyKey(Addr()), "bb" + kAddr, 21},
      {"recovery proof advance", RecoveryProofAdvanceKey(7), "bc00000007", 5},
      {"collection", CollectionKey(IdA()), "9701" + kA, 34},
      {"owner collection", OwnerCollectionKey(Addr(), IdA()), "9702" + kAddr + kA, 54},
      {"data record", DataRecordKey(IdA()), "9801" + kA, 34},
      {"records by intent", RecordsByIntentKey(IdA(), IdB()), "9802" + kA + kB, 66},
      {"record child", RecordChildKey(IdA(), IdB()), "9803" + kA + kB, 66},
      {"envelope", EnvelopeKey(IdB()), "9901" + kB, 34},
      {"envelopes by intent", EnvelopesByIntentKey(IdA(), IdB()), "9902" + kA + kB, 66},
      {"delegated revocation", DelegatedRevocationKey(IdA(), Addr()), "9904" + kA + kAddr, 54},
      {"challenge", ChallengeKey(IdA()), "93" + kA, 33},
      {"challenge deadline", ChallengeDeadlineKey(1'700'000'000, IdA()), "b3000000006553f100" + kA,
       41},
      {"proof", ProofKey(IdA(), 42), "94" + kA + "0000002a", 37},
      {"challenge generation state", ChallengeGenStateKey(), "b6", 1},
      {"challenge assignment", ChallengeAssignmentKey(11, 42, 3),
       "b7000000000000000b0000002a0000000000000003", 21},
      {"probe generation state", ProbeGenStateKey(), "b4", 1},
      {"retrieval state", RetrievalStateKey(42), "ae0000002a", 5},
      {"audit weight", AuditWeightKey(), "b5", 1},
      {"repair task", RepairTaskKey(IdA()), "9101" + kA, 34},
      {"repair due", RepairDueKey(1'700'000'000, IdA()), "9102000000006553f100" + kA, 42},
      {"repair retention", RepairRetentionKey(1'700'000'000, IdA()), "9103000000006553f100" + kA,
       42},
      {"delete task", DeleteTaskKey(IdA()), "9201" + kA, 34},
      {"delete due", DeleteDueKey(1'700'000'000, IdA()), "9202000000006553f100" + kA, 42},
      {"delete retention", DeleteRetentionKey(1'700'000'000, IdA()), "9203000000006553f100" + kA,
       42},
      {"latest delete generation", DeleteLatestGenerationKey(IdA(), 7, 42, IdB(), 3),
       "9204" + kA +
           "0007"
           "0000002a" +
           kB + "03",
       73},
      {"delete generation counter", DeleteGenerationCounterKey(IdA(), 7), "9205" + kA + "0007", 36},
      {"release tranche", ReleaseTrancheKey(IdA(), 2), "9d" + kA + "00000002", 37},
      {"deferred release", DeferredReleaseKey(1'700'000'000, IdA()), "9a000000006553f100" + kA, 41},
      {"permanent subsidy", PermanentSubsidyKey(1'700'000'000, IdA()), "9b000000006553f100" + kA,
       41},
      {"moved release row", MovedReleaseRowKey(IdA(), 0x9B, 1'700'000'000),
       "be05" + kA + "9b000000006553f100", 43},
      {"parameters", ParamsKey(), "a1", 1},
      {"reward pools", RewardPoolsKey(), "a2", 1},
      {"vesting liability", VestingLiabilityKey(), "a4", 1},
      {"vesting marker", VestingMarkerKey(), "a401", 2},
      {"vesting prune", VestingPruneKey(19'682, Addr(), 19'675),
       "a50000000000004ce2" + kAddr + "0000000000004cdb", 37},
      {"epoch mining budget", EpochMiningBudgetKey(), "a6", 1},
      {"emission pools", EmissionPoolsKey(), "a7", 1},
      {"emission decay anchor", EmissionDecayAnchorKey(), "a9", 1},
      {"emission year state", EmissionYearStateKey(), "aa", 1},
      {"emission ramp start", EmissionRampStartKey(), "ab", 1},
      {"capacity day", CapacityDayKey(19'675), "ad0000000000004cdb", 9},
      {"epoch distribution", EpochDistributionKey(), "af", 1},
      {"epoch weight row", EpochWeightKey(3), "b00000000000000003", 9},
      {"tokens released", TokensReleasedKey(), "b1", 1},
      {"epoch state", EpochStateKey(), "b2", 1},
      {"foundation address", FoundationAddressKey(), "a801", 2},
      {"retrieval address", RetrievalAddressKey(), "a802", 2},
      {"airdrop address", AirdropAddressKey(), "a803", 2},
      {"tokenomics marker", TokenomicsMarkerKey(), "a804", 2},
  };
  // The checks are EXPECT and not ASSERT, so the remaining rows still run after a mismatch, and
  // the trace names the row that failed.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.hex;
    // The session due row writes its time as 655542 80, and without this step that space alone
    // would fail it. The time is 0x6553F100 + 0x15180 = 0x65554280.
    std::erase(want, ' ');
    EXPECT_EQ(core::HexEncode(c.key), want);
    // The text above already fixes the length; this second figure catches a digit pair lost from,
    // or added to, both the builder and the expected text.
    EXPECT_EQ(c.key.size(), c.length);
  }
}

// Checks that a walk prefix is the true beginning of a full row key built from the same leading
// fields. A prefix that differed in one byte would make the walk miss those rows.
TEST(KeyLayout, PrefixesLeadTheirKeys) {
  struct PrefixCase {
    std::string name;
    core::Bytes prefix;
    core::Bytes key;
  };
  const std::vector<PrefixCase> cases = {
      {"receipts of an intent", SlotReceiptPrefix(IdA()), SlotReceiptKey(IdA(), 3)},
      {"aggregates of an intent", MinerIntentAggregatePrefix(IdA()),
       MinerIntentAggregateKey(IdA(), 3)},
      {"a miner's active rows", ForwardActivePrefix(42), ForwardActiveKey(42, 1)},
      {"an intent's reverse rows", ReverseActivePrefix(IdA()), ReverseActiveKey(IdA(), 1)},
      {"an intent's pending rows", PendingActivationPrefix(IdA()),
       PendingActivationKey(IdA(), 1, 1)},
      {"an intent's tranches", ReleaseTranchePrefix(IdA()), ReleaseTrancheKey(IdA(), 0)},
      {"an agent's sessions", SessionAgentPrefix(Addr()), SessionAgentKey(Addr(), IdB())},
      {"a miner's buckets", MiningRewardBucketPrefix(Addr()), MiningRewardBucketKey(Addr(), 1)},
      {"session due rows", SessionDuePrefix(), SessionDueKey(5, IdB())},
      {"upload deadline rows", UploadDeadlinePrefix(), UploadDeadlineKey(5, IdA())},
      {"miners", MinerPrefix(), MinerKey(1)},
      {"an owner's collections", OwnerCollectionPrefix(Addr()), OwnerCollectionKey(Addr(), IdA())},
      {"an intent's records", RecordsByIntentPrefix(IdA()), RecordsByIntentKey(IdA(), IdB())},
      {"a record's children", RecordChildrenPrefix(IdA()), RecordChildKey(IdA(), IdB())},
      {"an intent's envelopes", EnvelopesByIntentPrefix(IdA()), EnvelopesByIntentKey(IdA(), IdB())},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Strictly shorter, as a prefix as long as the key would name one row and not a group. It is
    // an ASSERT because the comparison below reads prefix.size() bytes of the key and would run
    // past the end of a shorter one.
    ASSERT_LT(c.prefix.size(), c.key.size());
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), c.key.begin()));
  }
  // A walk over one sub-kind never meets the next: 0x96 0x03 rows are not 0x96 0x04 rows.
  const core::Bytes due = SessionDuePrefix();
  const core::Bytes gas = SessionGasAccountKey(Addr());
  // The two share 0x96 and part at the second byte, 03 against 04. That byte keeps the families
  // apart: a prefix of 0x96 alone would take in every session row.
  EXPECT_FALSE(std::equal(due.begin(), due.end(), gas.begin()));
}

// The three keys are chosen so that an id placed before the time, or a time written low byte
// first, breaks the order.
TEST(KeyLayout, TimeKeysSortByTimeThenId) {
  // Byte order is (time, id) order for positive times, which the due-index walks rely on.
  const core::Bytes early_b = UploadDeadlineKey(100, IdB());
  // 100 is 0x64 and 256 is 0x0100, so the later time has the smaller last byte. Written low byte
  // first, 64 00 would sort after 00 01 and the next check would fail.
  const core::Bytes late_a = UploadDeadlineKey(256, IdA());
  const core::Bytes late_b = UploadDeadlineKey(256, IdB());
  // The earlier key carries the larger id, 41.. against 01.., so it sorts first only when the time
  // comes ahead of the id.
  EXPECT_LT(early_b, late_a);
  // With equal times the first nine bytes agree and the id decides: 01 is below 41.
  EXPECT_LT(late_a, late_b);
}

}  // namespace
}  // namespace zelk::storage::keeper
