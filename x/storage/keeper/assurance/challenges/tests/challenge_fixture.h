// A keeper over the store-backed registry with a roster of miners that each store whole
// 10,000-byte shards (leaves of 4096 bytes) as active receipts, ready to be challenged (each
// with all three of its active rows), and the proof of a challenge as a correct miner sends it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/proof_answer.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/keeper/registry/miners/miner_registry.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/storage_proof.h"

namespace zelk::storage::keeper::testing {

inline constexpr uint64_t kShardBytes = 10'000;
inline constexpr uint32_t kLeafBytes = 4096;

// The shard's bytes: position i holds (i * 7 + tag) mod 251.
inline core::Bytes ShardData(uint8_t tag) {
  core::Bytes b(kShardBytes);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 7 + tag) % 251);
  return b;
}
inline std::vector<core::Bytes> ShardLeaves(uint8_t tag) {
  const core::Bytes data = ShardData(tag);
  std::vector<core::Bytes> leaves;
  for (size_t at = 0; at < data.size(); at += kLeafBytes) {
    const size_t end = std::min<size_t>(data.size(), at + kLeafBytes);
    leaves.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return leaves;
}
inline std::vector<Hash> LeafHashesOf(uint8_t tag) {
  std::vector<Hash> out;
  for (const core::Bytes& leaf : ShardLeaves(tag)) out.push_back(core::Sha256(leaf));
  return out;
}
inline Hash ShardRoot(uint8_t tag) { return MerkleRoot(LeafHashesOf(tag)); }

// A miner's address: 0x50, then its id in the last four bytes.
inline Address RosterAddress(uint32_t id) {
  Address a{};
  a[0] = 0x50;
  for (int i = 0; i < 4; ++i) a[16 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  return a;
}
// The intent of row `row` of miner `id`.
inline Hash RosterIntent(uint32_t id, uint32_t row) {
  Hash h{};
  h.fill(0x77);
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(row >> (24 - 8 * i));
  return h;
}

// Miner `id`, active, with `rows` active receipts of whole shards (row r of intent
// RosterIntent(id, r), slot 0, shard of tag r) and StoredBytes `stored` (its audit weight).
inline core::Status PutRosterMiner(const Keeper& k, chain::Context& ctx, uint32_t id,
                                   uint64_t stored, uint32_t rows, int64_t last_challenged = 0) {
  Miner m;
  m.SchemaVersion = 2;
  m.MinerID = id;
  m.Address = RosterAddress(id);
  m.Status = kMinerStatusActive;
  m.CapacityBytes = uint64_t{1} << 40;
  m.StoredBytes = stored;
  m.ActiveReceipts = rows;
  m.ActiveNextSeq = rows + 1;
  m.Stake = core::BigInt(0);
  m.LastChallengedAtUnix = last_challenged;
  RETURN_IF_ERROR(SetMiner(k, ctx, m));
  for (uint32_t row = 1; row <= rows; ++row) {
    const Hash intent_id = RosterIntent(id, row);
    Intent in;
    in.SchemaVersion = 2;
    in.Owner = Addr(0x0C);
    in.SegmentCount = 1;
    in.LeafSize = kLeafBytes;
    in.Status = 5;
    in.StorageStatus = 3;
    RETURN_IF_ERROR(SetIntent(k, ctx, intent_id, in));
    auto st = k.store(ctx);
    RETURN_IF_ERROR(PutActiveRows(st, id, row, intent_id, 0));
    Receipt rc;
    rc.MinerID = id;
    rc.ShardHash = ShardRoot(static_cast<uint8_t>(row));
    rc.CommittedHeight = 5;
    ASSIGN_OR_RETURN(bool stored_receipt, PutReceipt(k, ctx, intent_id, 0, rc));
    (void)stored_receipt;
    RETURN_IF_ERROR(k.store(ctx).Set(ShardRefKey(id, intent_id, rc.ShardHash),
                                     EncodeShardRef(ShardRef{1, 1, kShardBytes})));
  }
  return {};
}

class ChallengeFixture : public KeeperFixture {
 public:
  ChallengeFixture() : real(keeper), k(real.keeper()) {}

  // Parameters without a stake cap, with the generation's target and rotation slots.
  void StoreParams(uint32_t epoch_challenges, uint32_t rotation_slots, int64_t deadline = 3600) {
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    p.EpochChallenges = epoch_challenges;
    p.ChallengeRotationSlots = rotation_slots;
    p.ProofDeadlineSeconds = deadline;
    auto s = SetParams(k, ctx, p);
    ASSERT_TRUE(s) << s.error().Text();
  }

  void AddStoringMiner(uint32_t id, uint64_t stored, uint32_t rows = 1,
                       int64_t last_challenged = 0) {
    chain::Context ctx = Ctx();
    auto s = PutRosterMiner(k, ctx, id, stored, rows, last_challenged);
    ASSERT_TRUE(s) << s.error().Text();
  }

  Miner StoredMiner(uint32_t id) {
    chain::Context ctx = Ctx();
    auto m = keeper::GetMiner(k, ctx, id);
    return m && m->found ? m->value : Miner{};
  }

  MinerRegistry real;
  const Keeper& k;
};

// The answer a correct miner sends to `c`, whose shard is that of row `tag`.
inline ProofSubmission CorrectProof(const Challenge& c, uint8_t tag) {
  return ProofAnswer(c, ShardLeaves(tag));
}

}  // namespace zelk::storage::keeper::testing
