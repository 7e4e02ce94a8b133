// Intents stored as the deal lifecycle leaves them, for the tests of repairs, deletions and
// purges: every slot of every segment committed, slot s held by miner s % 6 + 1 (miners 1 to
// 6, each active with a terabyte of room), the receipts' shards of 10,000 bytes with leaves of
// 4096 bytes, and every counter, reference, marker and index row in step with them. A
// finalised intent with active storage has every slot in the active index; any other intent
// has pending activation facts instead.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/rules/receipt_root.h"

namespace zelk::storage::keeper::testing {

inline constexpr uint32_t kHolders = 6;

// The shard of slot `slot` of a one-segment intent is that of roster row slot + 1; in larger
// intents a slot's shard hash is its number repeated.
inline Hash StoredShardHash(uint16_t slot, uint16_t segments) {
  if (segments == 1) return ShardRoot(static_cast<uint8_t>(slot + 1));
  Hash h{};
  h.fill(static_cast<uint8_t>(slot));
  h[0] = static_cast<uint8_t>(slot >> 8);
  h[31] = 0xEE;
  return h;
}

inline uint32_t StoredHolder(uint16_t slot) { return slot % kHolders + 1; }

// Registers miner `id` (address RosterAddress(id)) without any stored bytes.
inline core::Status PutEmptyMiner(const Keeper& k, chain::Context& ctx, uint32_t id) {
  Miner m;
  m.SchemaVersion = 2;
  m.MinerID = id;
  m.Address = RosterAddress(id);
  m.Status = kMinerStatusActive;
  m.CapacityBytes = uint64_t{1} << 40;
  m.ActiveNextSeq = 1;
  m.Stake = core::BigInt(0);
  return SetMiner(k, ctx, m);
}

struct StoredIntentShape {
  uint16_t segments = 1;
  uint8_t status = kIntentStatusFinalized;
  uint8_t storage_status = kStorageStatusActive;
};

// Writes the intent `intent_id` and its slots; the holders (miners 1 to 6) must exist.
inline core::Status PutStoredIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    const StoredIntentShape& shape) {
  const bool active = shape.status == kIntentStatusFinalized &&
                      shape.storage_status == kStorageStatusActive;
  auto st = k.store(ctx);
  std::map<uint32_t, MinerIntentAggregate> aggregates;
  std::map<uint32_t, Miner> miners;
  for (uint32_t id = 1; id <= kHolders; ++id) {
    ASSIGN_OR_RETURN(Found<Miner> m, GetMiner(k, ctx, id));
    miners[id] = m.value;
  }
  CommitSummary summary;
  summary.SchemaVersion = 2;
  summary.ReceiptBitmap.assign(kReceiptBitmapBytes, 0);
  std::vector<ReceiptFact> facts;
  for (uint16_t segment = 0; segment < shape.segments; ++segment) {
    SegmentState seg;
    seg.Size = 4 * kShardBytes;
    seg.RequiredDistinct = 3;
    seg.MaxShardsPerMiner = 2;
    seg.DiversitySatisfied = true;
    for (uint8_t shard = 0; shard < 6; ++shard) {
      const uint16_t slot = static_cast<uint16_t>(segment * 6 + shard);
      const uint32_t holder = StoredHolder(slot);
      seg.MinerIDs[shard] = holder;
      Receipt r{holder, StoredShardHash(slot, shape.segments), 5, Hash{}};
      RETURN_IF_ERROR(st.Set(SlotReceiptKey(intent_id, slot), EncodeReceipt(r)));
      RETURN_IF_ERROR(st.Set(MinerSlotKey(holder, intent_id, slot), core::Bytes{prefix::kMarker}));
      RETURN_IF_ERROR(st.Set(ShardRefKey(holder, intent_id, r.ShardHash),
                             EncodeShardRef(ShardRef{1, active ? uint16_t{1} : uint16_t{0},
                                                     kShardBytes})));
      summary.ReceiptBitmap[ReceiptBitmapByte(slot)] |= ReceiptBitmapMask(slot);
      facts.push_back(ReceiptFact{slot, holder, r.ShardHash});
      MinerIntentAggregate& a = aggregates[holder];
      Miner& m = miners[holder];
      a.UsedBytes += kShardBytes;
      a.CommittedReceipts += 1;
      m.UsedBytes += kShardBytes;
      if (active) {
        const uint64_t seq = m.ActiveNextSeq++;
        RETURN_IF_ERROR(st.Set(ForwardActiveKey(holder, seq), ForwardActiveValue(intent_id, slot)));
        RETURN_IF_ERROR(st.Set(ForwardByIntentKey(holder, intent_id, seq),
                               core::Bytes{prefix::kMarker}));
        RETURN_IF_ERROR(st.Set(ReverseActiveKey(intent_id, slot), ReverseActiveValue(holder, seq)));
        a.ActiveBytes += kShardBytes;
        a.RewardBytes += kShardBytes;
        a.ActiveReceipts += 1;
        m.ActiveReceipts += 1;
        m.StoredBytes += kShardBytes;
      } else {
        PendingActivation fact{holder, r.ShardHash, 5, Hash{}, kShardBytes};
        RETURN_IF_ERROR(st.Set(PendingActivationKey(intent_id, holder, slot),
                               EncodePendingActivation(fact)));
      }
    }
    RETURN_IF_ERROR(SetSegmentState(k, ctx, intent_id, segment, false, seg));
    summary.SegmentShardCounts.push_back(6);
  }
  summary.CommittedReceipts = static_cast<uint16_t>(shape.segments * 6);
  summary.CoveredSegments = shape.segments;
  summary.DiversityReadySegments = shape.segments;
  summary.CoverageReady = true;
  summary.DistinctMiners = kHolders;
  summary.CommittedBytes = uint64_t{shape.segments} * 6 * kShardBytes;
  ASSIGN_OR_RETURN(summary.ReceiptRoot, ReceiptRoot(facts));
  RETURN_IF_ERROR(SetCommitSummary(k, ctx, intent_id, summary));
  for (const auto& [id, a] : aggregates) {
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, intent_id, id, a));
  }
  for (const auto& [id, m] : miners) RETURN_IF_ERROR(SetMiner(k, ctx, m));
  Intent in;
  in.SchemaVersion = 2;
  in.Owner = Addr(0x0C);
  in.SegmentCount = shape.segments;
  in.LeafSize = kLeafBytes;
  in.Status = shape.status;
  in.StorageStatus = shape.storage_status;
  return SetIntent(k, ctx, intent_id, in);
}

// The storage challenge of miner 1 for slot 0 of a one-segment stored intent.
inline Challenge StoredChallenge(const Hash& intent_id, int64_t deadline) {
  Challenge c;
  c.SchemaVersion = 2;
  c.ChallengeID.fill(0xC1);
  c.IntentID = intent_id;
  c.MinerID = StoredHolder(0);
  c.ShardHash = StoredShardHash(0, 1);
  c.ShardSize = kShardBytes;
  c.Nonce = 9;
  c.DeadlineUnix = deadline;
  c.ProofType = "merkle-por";
  c.SectorCommitment = c.ShardHash;
  c.LeafSize = kLeafBytes;
  c.LeafIndices = {0};
  c.SampleCount = 1;
  return c;
}

// The completion a miner that rebuilt slot 0's shard sends for the drawn leaf.
inline RepairCompletion StoredCompletion(uint32_t leaf) {
  RepairCompletion c;
  const Hash root = StoredShardHash(0, 1);
  c.ShardHash.assign(root.begin(), root.end());
  c.ShardSize = kShardBytes;
  c.ProofLeafIndex = leaf;
  const std::string text = core::Base64Encode(ShardLeaves(1)[leaf]);
  c.ProofLeafPayloadBase64.assign(text.begin(), text.end());
  const std::vector<Hash> hashes = LeafHashesOf(1);
  const std::vector<Hash> path = *BuildMerklePath(hashes, leaf);
  for (const Hash& node : path) {
    c.ProofMerklePath.emplace_back(node.begin(), node.end());
  }
  return c;
}

}  // namespace zelk::storage::keeper::testing
