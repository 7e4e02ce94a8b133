// Miner records: the address index, both network aggregates and the high-water mark kept in
// step by SetMiner, and the rebuilds.
#include <gtest/gtest.h>

#include <vector>

#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/tests/registry_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

struct Aggregates {
  uint64_t network = 0;
  uint64_t audit = 0;
};

// A missing or unreadable aggregate fails the test through EXPECT and is returned as 0, so a case
// that wants 0 still cannot pass on it. EXPECT is used because ASSERT needs a function returning
// void.
Aggregates ReadAggregates(RegistryFixture& f) {
  chain::Context ctx = f.Ctx();
  auto net = aggregate(f.k, ctx, NetworkStoredBytesKey());
  auto audit = auditWeightStrict(f.k, ctx);
  EXPECT_TRUE(net && net->present);
  EXPECT_TRUE(audit) << audit.error().Text();
  return {net ? net->value : 0, audit ? *audit : 0};
}

// The same `addr` byte gives the same address, which lets a test make two ids collide on purpose.
Miner StoringMiner(uint32_t id, uint8_t addr, uint64_t stored, const core::BigInt& stake) {
  Miner m = fakes::NewActiveMiner(id, Addr(addr), 1 << 20);
  m.StoredBytes = stored;
  m.Stake = stake;
  return m;
}

TEST(MinerStore, SetMinerKeepsTheIndexAndBothAggregatesInStep) {
  struct Case {
    const char* name;
    uint64_t bytes_per_token;
    core::BigInt stake;
    uint64_t stored;
    uint64_t failures;
    uint8_t status;
    Aggregates want;
  };
  // With 1000 bytes per token only whole tokens count: 3.9 tokens cover 3 * 1000 = 3000 bytes, and
  // the smaller of that and the stored bytes is used. The audit weight has a floor of 1 for a
  // miner that stores something, as 0.5 tokens show, but not for one that stores nothing. A rate
  // of 0 lifts the cap, so all 5000 bytes count.
  const std::vector<Case> cases = {
      {"3.9 tokens cover 3,000 of 5,000 bytes", 1000, TenthTokens(39), 5000, 0, 1, {3000, 3000}},
      {"0.5 tokens cover nothing, still drawn", 1000, TenthTokens(5), 5000, 0, 1, {0, 1}},
      {"no stake cap", 0, TenthTokens(5), 5000, 0, 1, {5000, 5000}},
      {"stores nothing", 1000, Tokens(4), 0, 0, 1, {0, 0}},
      {"consecutive failures keep the audit weight", 1000, TenthTokens(39), 5000, 1, 1, {0, 3000}},
      {"draining counts in neither", 1000, TenthTokens(39), 5000, 0, 2, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryFixture f;
    // Must come before the first SetMiner, which adjusts an aggregate that is present but does not
    // create a missing one.
    f.StoreParams(c.bytes_per_token);
    Miner m = StoringMiner(1, 0x21, c.stored, c.stake);
    m.ConsecutiveFailures = c.failures;
    m.Status = c.status;
    chain::Context ctx = f.Ctx();
    ASSERT_TRUE(SetMiner(f.k, ctx, m));
    Aggregates got = ReadAggregates(f);
    EXPECT_EQ(got.network, c.want.network);
    EXPECT_EQ(got.audit, c.want.audit);
    auto by_address = GetMinerByAddress(f.k, ctx, Addr(0x21));
    ASSERT_TRUE(by_address && by_address->found);
    EXPECT_EQ(by_address->value, m);
    // Leaving active service takes the miner out of both again.
    m.Status = kMinerStatusExited;
    ASSERT_TRUE(SetMiner(f.k, ctx, m));
    got = ReadAggregates(f);
    EXPECT_EQ(got.network, 0u);
    EXPECT_EQ(got.audit, 0u);
  }
}

TEST(MinerStore, AddressesBelongToOneMinerForGood) {
  RegistryFixture f;
  f.StoreParams(0);
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(SetMiner(f.k, ctx, StoringMiner(1, 0x21, 100, Tokens(1))));
  auto taken = SetMiner(f.k, ctx, StoringMiner(2, 0x21, 100, Tokens(1)));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(), "miner address already belongs to another ID");
  // 0x22 belongs to nobody, so this refusal comes from the changed address of miner 1 and not from
  // a collision.
  auto moved = SetMiner(f.k, ctx, StoringMiner(1, 0x22, 100, Tokens(1)));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Text(), "miner address cannot change");
  auto zero = SetMiner(f.k, ctx, StoringMiner(0, 0x23, 100, Tokens(1)));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "miner record is invalid");
  // Only miner 1 is counted: a refused write that had still added its bytes would show as 200 or
  // more.
  Aggregates got = ReadAggregates(f);
  EXPECT_EQ(got.network, 100u);
  EXPECT_EQ(got.audit, 100u);
  auto second = GetMiner(f.k, ctx, 2);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->found);
}

TEST(MinerStore, NetworkAggregateClampsWhereTheAuditWeightRefuses) {
  RegistryFixture f;
  f.StoreParams(0);
  chain::Context ctx = f.Ctx();
  Miner m = StoringMiner(1, 0x21, 20, Tokens(1));
  ASSERT_TRUE(SetMiner(f.k, ctx, m));
  // Puts the audit weight below the 20 that miner 1 contributed, so taking its old share out has
  // to underflow.
  ASSERT_TRUE(setAggregate(f.k, ctx, AuditWeightKey(), 10));
  m.StoredBytes = 5;
  auto refused = SetMiner(f.k, ctx, m);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "invalid audit weight aggregate: underflow remove 20 total 10");
  // The refused write leaves the old record in place, still with 20 bytes rather than 5.
  auto stored = GetMiner(f.k, ctx, 1);
  ASSERT_TRUE(stored && stored->found);
  EXPECT_EQ(stored->value.StoredBytes, 20u);

  // Without the audit weight the write goes through and the network aggregate clamps at 0.
  ASSERT_TRUE(f.Store().Delete(AuditWeightKey()));
  ASSERT_TRUE(setAggregate(f.k, ctx, NetworkStoredBytesKey(), 10));
  // The old 20 is removed from 10 and clamps at 0, then the new 5 is added, giving 5. One clamped
  // step of -15 would have ended at 0 instead, so the order of removal and addition shows in the
  // result.
  ASSERT_TRUE(SetMiner(f.k, ctx, m));
  auto net = aggregate(f.k, ctx, NetworkStoredBytesKey());
  ASSERT_TRUE(net && net->present);
  EXPECT_EQ(net->value, 5u);
  // The write above passed over the absent audit weight without creating it; the strict read
  // reports that absence as an error.
  auto strict = auditWeightStrict(f.k, ctx);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().Text(), "invalid audit weight aggregate: aggregate missing");

  // A missing network aggregate stays missing.
  ASSERT_TRUE(f.Store().Delete(NetworkStoredBytesKey()));
  ASSERT_TRUE(SetMiner(f.k, ctx, m));
  net = aggregate(f.k, ctx, NetworkStoredBytesKey());
  ASSERT_TRUE(net);
  EXPECT_FALSE(net->present);

  // An audit weight of 7 bytes stops every miner write.
  ASSERT_TRUE(f.Store().Set(AuditWeightKey(), core::Bytes(7, 0)));
  // `m` equals the record already stored, so the width is checked even when the miner's weight
  // does not change.
  auto narrow = SetMiner(f.k, ctx, m);
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().Text(), "invalid audit weight aggregate: width 7, want 8");
}

TEST(MinerStore, RebuildsAndTheHighWaterMark) {
  RegistryFixture f;
  f.StoreParams(0);
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(SetMiner(f.k, ctx, StoringMiner(1, 0x21, 100, Tokens(1))));
  ASSERT_TRUE(SetMiner(f.k, ctx, StoringMiner(7, 0x27, 50, Tokens(1))));
  auto mark = minerHighWater(f.k, ctx);
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, 7u);
  // An id below the mark is stored as usual and leaves the mark at 7, since it only follows the
  // highest id.
  ASSERT_TRUE(SetMiner(f.k, ctx, StoringMiner(3, 0x23, 30, Tokens(1))));
  mark = minerHighWater(f.k, ctx);
  EXPECT_EQ(*mark, 7u);

  // Ids 2, 4, 5 and 6 have no record: the network rebuild passes over gaps and undecodable
  // records, the audit rebuild refuses.
  ASSERT_TRUE(f.Store().Set(MinerKey(5), core::Bytes{1, 2, 3}));
  // A wrong starting value, so the 180 below (100 + 50 + 30 from miners 1, 7 and 3) can only come
  // from a recount.
  ASSERT_TRUE(setAggregate(f.k, ctx, NetworkStoredBytesKey(), 1));
  Params p = DefaultParams();
  ASSERT_TRUE(RebuildMinerAggregates(f.k, ctx, p));
  auto net = aggregate(f.k, ctx, NetworkStoredBytesKey());
  EXPECT_EQ(net->value, 180u);
  // Ids are checked upward from 1 to the mark of 7, so the error names 2, the first gap, before
  // the broken record at 5 is reached.
  auto gap = rebuildAuditWeight(f.k, ctx, p);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().Text(),
            "invalid audit weight aggregate: miner 2 missing inside frozen high-water 7");

  std::vector<uint32_t> seen;
  // Returning true ends the walk. Id 2 is skipped as absent, and stopping at 3 means neither the
  // undecodable record at 5 nor miner 7 is visited.
  ASSERT_TRUE(IterateMiners(f.k, ctx, [&](const Miner& m) {
    seen.push_back(m.MinerID);
    return m.MinerID == 3;
  }));
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
