// The fixtures of the repair tests: a keeper with the default parameters over the
// store-backed registry (RepairTasks), and a stored one-segment intent, finalised and active,
// held by miners 1 to 6 with miner 7 as a candidate holder (RepairMessages).
#pragma once

#include <gtest/gtest.h>

#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"

namespace zelk::storage::keeper::testing {

class RepairTasks : public ::testing::Test, public ChallengeFixture {
 protected:
  void SetUp() override {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetParams(k, ctx, DefaultParams()));
  }

  // A task of intent `n`'s slot 0 in `status` due at `deadline`.
  RepairTask Task(uint8_t n, uint8_t status, int64_t deadline) {
    Hash intent{};
    intent.fill(n);
    intent[0] = 0x10;
    RepairTask t;
    t.SchemaVersion = 2;
    t.IntentID = intent;
    t.TaskID = RepairTaskID(intent, 0, 0);
    t.ShardHash.fill(0x33);
    t.ShardSize = 100;
    t.Reason = kRepairReasonMissingShard;
    t.Status = status;
    t.Reward = core::BigInt(0);
    t.CreatedAtUnix = kNow - 100;
    t.DeadlineUnix = deadline;
    return t;
  }

  bool Has(const core::Bytes& key) {
    chain::Context ctx = Ctx();
    return *k.store(ctx).Has(key);
  }
};

// A stored one-segment intent, finalised and active, with miner 7 as a candidate holder.
class RepairMessages : public RepairTasks {
 protected:
  void SetUp() override {
    RepairTasks::SetUp();
    chain::Context ctx = Ctx();
    for (uint32_t id = 1; id <= 7; ++id) ASSERT_TRUE(PutEmptyMiner(k, ctx, id));
    intent.fill(0x61);
    ASSERT_TRUE(PutStoredIntent(k, ctx, intent, {}));
  }

  MsgRequestRepair Request(uint8_t signer_miner) {
    MsgRequestRepair m;
    m.Signer = Bech32(RosterAddress(signer_miner));
    m.IntentId = core::Bytes(intent.begin(), intent.end());
    const Hash h = StoredShardHash(0, 1);
    m.ShardHash = core::Bytes(h.begin(), h.end());
    m.ShardSize = kShardBytes;
    return m;
  }

  // Miner `miner`'s claim of the task of the intent's slot 0.
  MsgClaimRepair Claim(uint8_t miner) {
    const Hash id = RepairTaskID(intent, 0, 0);
    MsgClaimRepair m;
    m.Signer = Bech32(RosterAddress(miner));
    m.TaskId = core::Bytes(id.begin(), id.end());
    return m;
  }

  Hash intent{};
};

}  // namespace zelk::storage::keeper::testing
