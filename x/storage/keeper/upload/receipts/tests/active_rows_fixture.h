// A miner whose active rows (forward, by-intent marker and reverse) a test lays down by hand,
// with the receipts and intents they point to, for the tests of the listing and the sampling.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/upload/receipts/active_row.h"

namespace zelk::storage::keeper::testing {

class ActiveRowsFixture : public KeeperFixture {
 public:
  static constexpr uint32_t kMiner = 7;

  // Miner 7 with `active` active receipts and the allocator at `next`.
  void SetUpMiner(uint64_t active, uint64_t next) {
    AddMiner(kMiner, uint64_t{1} << 30);
    Miner m = GetMiner(kMiner);
    m.ActiveReceipts = active;
    m.ActiveNextSeq = next;
    Put(m);
  }

  void Put(const Miner& m) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(registry.SetMiner(ctx, m));
  }

  // An intent that is a live deal (finalised, active storage) owned by 0x0C.
  static Intent LiveDeal() {
    Intent in;
    in.SchemaVersion = 2;
    in.Owner = Addr(0x0C);
    in.SegmentCount = 150;
    in.Status = 5;
    in.StorageStatus = 3;
    return in;
  }

  static Hash IntentIdOf(uint8_t b) {
    Hash h{};
    h.fill(b);
    return h;
  }

  // The forward row `seq` of miner 7 pointing at `slot` of intent `id`, with that slot's
  // receipt held by `receipt_miner` (0: no receipt) and the intent stored as `intent`.
  void Row(uint64_t seq, const Hash& id, uint16_t slot, const Intent& intent = LiveDeal(),
           uint32_t receipt_miner = kMiner) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetIntent(keeper, ctx, id, intent));
    ASSERT_TRUE(PutActiveRows(Store(), kMiner, seq, id, slot));
    if (receipt_miner != 0) {
      Receipt r;
      r.MinerID = receipt_miner;
      r.ShardHash.fill(static_cast<uint8_t>(seq));
      r.CommittedHeight = 100 + seq;
      ASSERT_TRUE(PutReceipt(keeper, ctx, id, slot, r));
    }
  }
};

}  // namespace zelk::storage::keeper::testing
