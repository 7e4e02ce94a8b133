// A keeper fixture for the lifecycle tests: one intent of two 1000-byte segments whose twelve
// shards lie on miners 1, 2 and 3 (four each, 250 bytes a shard), every slot committed
// through the batch commit, and, when asked, turned into a finalised deal as finalisation
// leaves one: reservations released, every receipt active, tranche 0 written and the billing
// expiry indexed.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/types/records/miner_fee_shares.h"

namespace zelk::storage::keeper::testing {

inline constexpr uint16_t kDealReceipts = 12;
inline constexpr uint64_t kDealShardBytes = 250;
inline constexpr int64_t kDealDeadline = kNow + 600;
inline constexpr int64_t kDealReleaseEpoch = 86'400;
// The expiry of the deal FinaliseDeal makes by default.
inline constexpr int64_t kExpiry = kNow + 1000;

class DealFixture : public CommitFixture {
 public:
  // The intent `fill` (its id's every byte), committed in full, with LockedFee `locked`.
  void SeedCommitted(uint8_t fill = 0x77, core::BigInt locked = 10'000) {
    SeededIntent s;
    s.id.fill(fill);
    s.file_size = 2000;
    s.segment_size = 1000;
    s.deadline = kDealDeadline;
    for (uint32_t g = 0; g < 2; ++g) {
      s.miners.push_back({1, 2, 3, 1, 2, 3});
      std::array<Hash, 6> h{};
      for (uint8_t i = 0; i < 6; ++i) {
        h[i].fill(static_cast<uint8_t>(0x10 * (g + 1) + i));
        h[i][0] = fill;
      }
      s.shard_hashes.push_back(h);
    }
    Seed(s);
    std::vector<Cell> cells;
    for (uint16_t g = 0; g < 2; ++g) {
      for (uint8_t sh = 0; sh < 6; ++sh) cells.push_back({g, sh});
    }
    chain::Context ctx = Ctx();
    auto resp = BatchCommitStorage(keeper, ctx, Batch(cells));
    ASSERT_TRUE(resp) << resp.error().Text();
    Intent in = Read();
    in.LockedFee = locked;
    Write(in);
  }

  // Finalises the committed intent at kNow as a term deal of `duration` seconds whose miner
  // pool `pool` waits in tranche 0.
  void FinaliseDeal(uint32_t duration = 1000, core::BigInt pool = 3000) {
    chain::Context ctx = Ctx();
    Intent in = Read();
    in.Status = kIntentStatusFinalized;
    in.StorageStatus = kStorageStatusActive;
    in.Policy.DurationSeconds = duration;
    in.ExpiresAtUnix = duration == 0 ? 0 : kNow + duration;
    in.FinalizedAtUnix = kNow;
    in.ReleaseTrancheCount = 1;
    in.PaidFee = in.LockedFee;
    in.LockedFee = core::BigInt(0);
    ActiveProjection p;
    ASSERT_TRUE(releaseReservations(keeper, ctx, p, seeded.id));
    auto on = activateEligibleReceipts(keeper, ctx, p, kNow, seeded.id, in);
    ASSERT_TRUE(on) << on.error().Text();
    ASSERT_EQ(on->receipts, kDealReceipts);
    ASSERT_TRUE(commitActiveProjection(keeper, ctx, p, seeded.id, in));
    auto store = keeper.store(ctx);
    ASSERT_TRUE(store.Delete(UploadDeadlineKey(kDealDeadline, seeded.id)));
    if (in.ExpiresAtUnix > 0) {
      ASSERT_TRUE(store.Set(BillingExpiryKey(in.ExpiresAtUnix, seeded.id), Marker()));
    }
    auto shares = MinerFeeShares(pool, {{1, 4}, {2, 4}, {3, 4}}, kDealReceipts);
    ASSERT_TRUE(shares) << shares.error().Text();
    DealReleaseTranche t{kNow,
                         kNow + (duration == 0 ? 946'080'000 : duration),
                         kDealReleaseEpoch,
                         pool,
                         core::BigInt(0),
                         *shares};
    ASSERT_TRUE(SetDealReleaseTranche(keeper, ctx, seeded.id, 0, t));
    ASSERT_TRUE(store.Set(DeferredReleaseKey(kNow + kDealReleaseEpoch, seeded.id), Marker()));
    economics.pending_miner_release += pool;
  }

  Intent Read() {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, seeded.id);
    EXPECT_TRUE(in && in->found);
    return in && in->found ? in->value : Intent{};
  }
  void Write(const Intent& in) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetIntent(keeper, ctx, seeded.id, in));
  }
  bool Has(const core::Bytes& key) {
    auto v = Store().Get(key);
    return v && v->has_value();
  }
  // Every row of the module store, in key order.
  std::vector<std::pair<core::Bytes, core::Bytes>> Dump() { return Rows(); }
  // The active rows the intent holds now.
  size_t ReverseRows() {
    size_t n = 0;
    auto it = Store().PrefixAscending(ReverseActivePrefix(seeded.id));
    EXPECT_TRUE(it);
    for (; (*it)->Valid(); (*it)->Next()) ++n;
    EXPECT_TRUE((*it)->Close());
    return n;
  }
  static core::Bytes Marker() { return core::Bytes{prefix::kMarker}; }
};

}  // namespace zelk::storage::keeper::testing
