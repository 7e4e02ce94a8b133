/*
 * Checks which stored miners become assignment candidates, and that bad records make the listing
 * fail instead of being skipped. Each test fills a fixture's store, then reads it back through a
 * fresh context. The last test runs the whole segment assignment over the same kind of store.
 */
#include "x/storage/keeper/upload/assignment/assignment_candidates.h"

#include <gtest/gtest.h>

#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"

namespace zelk::storage::keeper {
namespace {

using testing::KeeperFixture;

void SetMiner(KeeperFixture& f, Miner m) {
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(f.registry.SetMiner(ctx, m));
}

TEST(AssignmentCandidatesTest, OnlyActiveMinersWithFreeBytes) {
  KeeperFixture f;
  f.AddMiner(7, 1000);
  f.AddMiner(2, 1000);
  f.AddMiner(3, 1000);
  f.AddMiner(4, 1000);
  f.AddMiner(5, 1000);
  f.AddMiner(6, 1000);
  Miner full = f.GetMiner(3);
  full.ReservedBytes = 600;
  full.UsedBytes = 400;  // capacity equals reserved + used
  SetMiner(f, full);
  Miner part = f.GetMiner(2);
  part.ReservedBytes = 300;
  part.UsedBytes = 600;
  SetMiner(f, part);
  // These three keep all their 1000 bytes free, so status alone must exclude them.
  for (auto [id, status] : {std::pair{4u, kMinerStatusDraining}, {5u, kMinerStatusExiting},
                            {6u, kMinerStatusExited}}) {
    Miner m = f.GetMiner(id);
    m.Status = status;
    SetMiner(f, m);
  }
  chain::Context ctx = f.Ctx();
  auto got = ActiveAssignmentCandidates(f.keeper, ctx);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  // Miner 2 has 1000 - 300 - 600 = 100 bytes left. Miner 7 was added first yet is expected last:
  // the order goes by id, not by insertion.
  EXPECT_EQ((*got)[0].miner_id, 2u);
  EXPECT_EQ((*got)[0].free, 100u);
  EXPECT_EQ((*got)[1].miner_id, 7u);
  EXPECT_EQ((*got)[1].free, 1000u);
}

TEST(AssignmentCandidatesTest, MalformedMinerKeyIsAnError) {
  KeeperFixture f;
  f.AddMiner(1, 1000);
  // Only three bytes follow the prefix, giving the length 4 named in the error. The valid miner 1
  // beside it must not rescue the listing.
  const uint8_t bad[] = {prefix::kMiner, 0, 0, 1};
  ASSERT_TRUE(f.Store().Set(bad, core::Bytes{1}));
  chain::Context ctx = f.Ctx();
  auto got = ActiveAssignmentCandidates(f.keeper, ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "miner record is invalid: miner key length 4");
  EXPECT_TRUE(got.error().Is(ErrMinerRecordInvalid()));
}

TEST(AssignmentCandidatesTest, UndecodableMinerIsAnError) {
  KeeperFixture f;
  // The key is well formed here, so the failure has to come from the value.
  ASSERT_TRUE(f.Store().Set(MinerKey(9), core::Bytes{0, 2, 1}));
  chain::Context ctx = f.Ctx();
  EXPECT_FALSE(ActiveAssignmentCandidates(f.keeper, ctx));
}

TEST(AssignmentCandidatesTest, AssignSegmentsReadsTheStoreAndWritesNothing) {
  KeeperFixture f;
  for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1'000'000);
  Hash id{};
  id.fill(0x55);
  chain::Context ctx = f.Ctx();
  auto got = AssignSegments(f.keeper, ctx, std::vector<uint32_t>{4000, 4000}, id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->segments.size(), 2u);
  for (uint32_t m = 1; m <= 3; ++m) {
    // Each segment puts two 1000-byte shards on each of the three miners, so two segments promise
    // 2 * 2 * 1000. The stored record still shows 0 reserved.
    EXPECT_EQ(got->reservations.at(m), 4u * 1000);
    EXPECT_EQ(f.GetMiner(m).ReservedBytes, 0u);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper
