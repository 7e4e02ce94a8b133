/*
 * Moves an intent's receipts into and out of the active set, keeping the forward rows (by miner
 * and sequence), the reverse rows (by intent and slot) and the counters on miners, aggregates and
 * shard refs in step. Deactivation and activation read the store but record their changes only in
 * an ActiveProjection, through which later receipts see the effect of earlier ones.
 * commitActiveProjection then writes the projection and the intent together. Both operations first
 * check that the two indexes agree, and both rely on the aggregates' active amounts being zero
 * while the intent has no active receipts.
 */
#include "x/storage/keeper/upload/receipts/active_projection.h"

#include <limits>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/receipt_slots.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr uint16_t kMax16 = std::numeric_limits<uint16_t>::max();
// 32 bytes of intent id followed by a 2-byte slot.
constexpr size_t kForwardValueBytes = 34;
// A 4-byte miner id followed by an 8-byte sequence.
constexpr size_t kReverseValueBytes = 12;

// Big-endian read: bytes 01 02 with width 2 give 258. There is no bounds check, so callers test
// the length of the key or value first; a width above 8 would shift the leading bytes out.
uint64_t ReadBE(core::ByteView b, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b[offset + i];
  return v;
}

core::Error Broken(std::string_view format, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrActiveIndexInvariant(), format, args);
}

// The size is tested first so that the comparison cannot run past the end of a short value.
bool NamesIntent(core::ByteView forward_value, const Hash& intent_id) {
  return forward_value.size() == kForwardValueBytes &&
         std::equal(intent_id.begin(), intent_id.end(), forward_value.begin());
}

// Valid slots are 0 up to this limit minus one. The segment count is widened to 32 bits before the
// multiplication.
uint32_t SlotLimit(const Intent& intent) { return uint32_t{intent.SegmentCount} * kShardsPerSegment; }

// A slot whose byte lies past the end of the bitmap counts as having no receipt.
bool HasReceiptBit(const core::Bytes& bitmap, uint16_t slot) {
  const size_t i = ReceiptBitmapByte(slot);
  return i < bitmap.size() && (bitmap[i] & ReceiptBitmapMask(slot)) != 0;
}

}  // namespace

// An ExpiresAtUnix of 0 means no expiry; otherwise the expiry second itself is already outside:
// with 100, time 99 qualifies and time 100 does not. A miner whose address owns the intent does
// not qualify, nor does a time of zero or below.
bool ActiveMembership(const Intent& intent, const Miner& miner, uint32_t miner_id, int64_t time) {
  return time > 0 && intent.Status == 5 && intent.StorageStatus == 3 && intent.AccessReason == 0 &&
         (intent.ExpiresAtUnix == 0 || time < intent.ExpiresAtUnix) && miner.MinerID == miner_id &&
         intent.Owner != miner.Address;
}

// Looks in the projection before the registry, since the projected record carries changes from
// earlier receipts that are not stored yet. The caller gets a copy and must put it back into
// p.miners after changing it, or the change is lost.
core::Result<Miner> activeMiner(const Keeper& k, chain::Context& ctx, ActiveProjection& p,
                                uint32_t miner_id) {
  if (auto it = p.miners.find(miner_id); it != p.miners.end()) return it->second;
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  ASSIGN_OR_RETURN(auto m, registry->GetMiner(ctx, miner_id));
  if (!m.found) return core::Fail(Broken("miner %d not found", {Dec(miner_id)}));
  p.miners.emplace(miner_id, m.value);
  return m.value;
}

// Works like activeMiner, but the cache key is the miner id alone. A projection must therefore
// serve a single intent: a second one would be handed the first one's aggregates.
core::Result<MinerIntentAggregate> activeAggregate(const Keeper& k, chain::Context& ctx,
                                                   ActiveProjection& p, uint32_t miner_id,
                                                   const Hash& intent_id) {
  if (auto it = p.aggregates.find(miner_id); it != p.aggregates.end()) return it->second;
  ASSIGN_OR_RETURN(auto a, GetMinerIntentAggregate(k, ctx, intent_id, miner_id));
  if (!a.found) return core::Fail(Broken("aggregate for miner %d not found", {Dec(miner_id)}));
  p.aggregates.emplace(miner_id, a.value);
  return a.value;
}

// Cached under the full store key, which commitActiveProjection later writes to as it stands.
// Slots that share a miner, intent and shard hash thus share one entry and one ActiveRefs count.
core::Result<ShardRef> activeShardRef(const Keeper& k, chain::Context& ctx, ActiveProjection& p,
                                      uint32_t miner_id, const Hash& intent_id,
                                      const Hash& shard_hash) {
  core::Bytes key = ShardRefKey(miner_id, intent_id, shard_hash);
  if (auto it = p.shardRefs.find(key); it != p.shardRefs.end()) return it->second;
  ASSIGN_OR_RETURN(auto r, GetShardRef(k, ctx, miner_id, intent_id, shard_hash));
  if (!r.found) return core::Fail(Broken("shard ref for miner %d not found", {Dec(miner_id)}));
  p.shardRefs.emplace(std::move(key), r.value);
  return r.value;
}

// Checks the intent's aggregates as they would look after a commit: each stored aggregate is
// replaced by its projected version, if there is one, before its three active amounts are compared
// with zero.
core::Status assertActiveProjectionZero(const Keeper& k, chain::Context& ctx,
                                        const ActiveProjection& p, const Hash& intent_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(MinerIntentAggregatePrefix(intent_id)));
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    // The length is settled before the miner id is read from its fixed place, bytes 33 to 36.
    if (key.size() != kMinerIntentAggregateKeyLen) {
      return core::Fail(Broken("aggregate key length %d", {Dec(key.size())}));
    }
    const auto miner = static_cast<uint32_t>(ReadBE(key, 33, 4));
    ASSIGN_OR_RETURN(MinerIntentAggregate a, DecodeMinerIntentAggregate(it->Value()));
    if (auto w = p.aggregates.find(miner); w != p.aggregates.end()) a = w->second;
    if (a.ActiveBytes != 0 || a.ActiveReceipts != 0 || a.RewardBytes != 0) {
      return core::Fail(Broken("miner %d still has active aggregate state", {Dec(miner)}));
    }
  }
  return it->Close();
}

// Walks the indexes in both directions, because either walk alone would miss a row that exists
// only on the other side. The result tells whether the intent has active rows; a disagreement is
// an error, not false. It reads the store only, so changes still held in a projection are not
// seen.
core::Result<bool> validateActiveIndexes(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id, const Intent& intent) {
  ASSIGN_OR_RETURN(auto aggregates, aggregatesForIntent(k, ctx, intent_id));
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  auto st = k.store(ctx);
  bool found = false;
  for (const auto& [m, agg] : aggregates) {
    ASSIGN_OR_RETURN(auto miner, registry->GetMiner(ctx, m));
    // Activation takes sequences from ActiveNextSeq and refuses 0, so a miner with an aggregate
    // here must have a nonzero one.
    if (!miner.found || miner.value.ActiveNextSeq == 0) {
      return core::Fail(Broken("miner %d has no active sequence allocator", {Dec(m)}));
    }
    // The miner's rows of this intent only, through their by-intent index: the check costs the
    // intent's rows, not the miner's whole active set.
    ASSIGN_OR_RETURN(auto it, st.PrefixAscending(ForwardByIntentPrefix(m, intent_id)));
    for (; it->Valid(); it->Next()) {
      core::ByteView index_key = it->Key();
      if (index_key.size() != kForwardByIntentKeyLen) {
        return core::Fail(Broken("forward index shape %d/%d", {Dec(index_key.size()), Dec(0)}));
      }
      const uint64_t seq = ReadBE(index_key, kForwardByIntentKeyLen - 8, 8);
      ASSIGN_OR_RETURN(auto forward, st.Get(ForwardActiveKey(m, seq)));
      // An index row without its forward row is no forward row: the reverse walk below reports
      // the reverse row that names it.
      if (!forward) continue;
      const core::ByteView value(*forward);
      if (value.size() != kForwardValueBytes) {
        return core::Fail(
            Broken("forward index shape %d/%d", {Dec(kForwardActiveKeyLen), Dec(value.size())}));
      }
      // A sequence is handed out before ActiveNextSeq is raised, so issued rows lie strictly below
      // it: with ActiveNextSeq at 6, sequences 1 to 5 pass while 0 and 6 fail.
      if (seq == 0 || seq >= miner.value.ActiveNextSeq) {
        return core::Fail(Broken("forward sequence %d outside allocator", {Dec(seq)}));
      }
      if (!NamesIntent(value, intent_id)) {
        return core::Fail(Broken("forward sequence %d names another intent", {Dec(seq)}));
      }
      const auto slot = static_cast<uint16_t>(ReadBE(value, 32, 2));
      if (slot >= SlotLimit(intent)) {
        return core::Fail(Broken("forward slot %d outside geometry", {Dec(slot)}));
      }
      // The reverse row must match in both miner and sequence. One that points to another sequence
      // means this forward row is not the slot's current one.
      ASSIGN_OR_RETURN(auto rev, st.Get(ReverseActiveKey(intent_id, slot)));
      if (!rev || *rev != ReverseActiveValue(m, seq)) {
        return core::Fail(Broken("forward-only orphan for slot %d", {Dec(slot)}));
      }
      found = true;
    }
    RETURN_IF_ERROR(it->Close());
  }
  // Goes by intent and not by miner, so it also reaches reverse rows whose miner has no aggregate
  // and was not visited above.
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(ReverseActivePrefix(intent_id)));
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    core::ByteView value = it->Value();
    if (key.size() != kReverseActiveKeyLen || value.size() != kReverseValueBytes) {
      return core::Fail(Broken("reverse index shape %d/%d", {Dec(key.size()), Dec(value.size())}));
    }
    const auto slot = static_cast<uint16_t>(ReadBE(key, 33, 2));
    const auto miner = static_cast<uint32_t>(ReadBE(value, 0, 4));
    ASSIGN_OR_RETURN(auto fwd, st.Get(ForwardActiveKey(miner, ReadBE(value, 4, 8))));
    if (!fwd || *fwd != ForwardActiveValue(intent_id, slot)) {
      return core::Fail(Broken("reverse-only orphan for slot %d", {Dec(slot)}));
    }
    found = true;
  }
  RETURN_IF_ERROR(it->Close());
  return found;
}

// Runs the full validation, so a damaged index is reported with its own error before emptiness is
// considered.
core::Status ensureNoActiveIndexes(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   const Intent& intent) {
  ASSIGN_OR_RETURN(bool found, validateActiveIndexes(k, ctx, intent_id, intent));
  if (found) return core::Fail(Broken("active index is not empty before activation"));
  return {};
}

// Takes each active receipt of the intent back out of the counters and lists its rows in
// p.removed. The store is left untouched until commitActiveProjection. After an error p may hold
// some of the rows already processed, so it must be dropped, not committed.
core::Result<ActiveChange> deactivateActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                    ActiveProjection& p, const Hash& intent_id,
                                                    const Intent& intent) {
  // The found flag is ignored: an intent without active rows is fine here and gives a zero change,
  // provided its aggregates are zero too.
  RETURN_IF_ERROR(validateActiveIndexes(k, ctx, intent_id, intent));
  struct Row {
    uint16_t slot;
    uint32_t miner;
    uint64_t seq;
  };
  std::vector<Row> rows;
  {
    auto st = k.store(ctx);
    ASSIGN_OR_RETURN(auto it, st.PrefixAscending(ReverseActivePrefix(intent_id)));
    for (; it->Valid(); it->Next()) {
      core::ByteView key = it->Key();
      core::ByteView value = it->Value();
      if (key.size() != kReverseActiveKeyLen || value.size() != kReverseValueBytes) {
        return core::Fail(
            Broken("reverse index shape %d/%d", {Dec(key.size()), Dec(value.size())}));
      }
      rows.push_back({static_cast<uint16_t>(ReadBE(key, 33, 2)),
                      static_cast<uint32_t>(ReadBE(value, 0, 4)), ReadBE(value, 4, 8)});
    }
    RETURN_IF_ERROR(it->Close());
  }
  ActiveChange out;
  for (const Row& row : rows) {
    const std::string slot_text = Dec(row.slot);
    if (row.slot >= SlotLimit(intent)) {
      return core::Fail(Broken("active slot %d outside geometry", {slot_text}));
    }
    if (row.seq == 0) return core::Fail(Broken("active sequence zero"));
    ASSIGN_OR_RETURN(auto fwd, k.store(ctx).Get(ForwardActiveKey(row.miner, row.seq)));
    if (!fwd || *fwd != ForwardActiveValue(intent_id, row.slot)) {
      return core::Fail(Broken("forward/reverse mismatch for slot %d", {slot_text}));
    }
    // The index rows carry no shard hash, so the receipt is needed to find the shard ref whose
    // counters change.
    ASSIGN_OR_RETURN(auto receipt, GetReceipt(k, ctx, intent_id, row.slot));
    if (!receipt.found || receipt.value.MinerID != row.miner) {
      return core::Fail(Broken("receipt mismatch for slot %d", {slot_text}));
    }
    ASSIGN_OR_RETURN(Miner m, activeMiner(k, ctx, p, row.miner));
    ASSIGN_OR_RETURN(MinerIntentAggregate a, activeAggregate(k, ctx, p, row.miner, intent_id));
    ASSIGN_OR_RETURN(ShardRef r, activeShardRef(k, ctx, p, row.miner, intent_id,
                                                receipt.value.ShardHash));
    const uint64_t z = r.ShardSize;
    // The counters are unsigned, so each one is checked before it is lowered; a wrapped value
    // would pass for a huge count. StoredBytes must cover z even when this is not the last
    // reference, since an active shard is still counted there.
    if (r.ActiveRefs < 1 || r.ActiveRefs > r.TotalRefs || a.ActiveReceipts < 1 ||
        a.ActiveBytes < z || m.ActiveReceipts < 1 || m.StoredBytes < z) {
      return core::Fail(Broken("active counters underflow for slot %d", {slot_text}));
    }
    if (out.receipts == kMax16 || out.bytes > kMax64 - z) {
      return core::Fail(ErrCapacityOverflow());
    }
    // ActiveNextSeq is not lowered with the other counters, so the sequence of a removed row is
    // not handed out again.
    --m.ActiveReceipts;
    --a.ActiveReceipts;
    a.ActiveBytes -= z;
    --r.ActiveRefs;
    // RewardBytes and StoredBytes count a shard once per miner and intent, while ActiveBytes
    // counts it per slot. For a 100-byte shard in two slots, the first removal takes ActiveBytes
    // from 200 to 100 and leaves the other two alone; the second takes ActiveBytes to 0 and 100
    // off each of the others.
    if (r.ActiveRefs == 0) {
      if (a.RewardBytes < z) {
        return core::Fail(Broken("reward bytes underflow for slot %d", {slot_text}));
      }
      a.RewardBytes -= z;
      m.StoredBytes -= z;
    }
    // The changed copies go back into the projection so that the next row with the same miner or
    // shard continues from them.
    p.miners[row.miner] = m;
    p.aggregates[row.miner] = a;
    p.shardRefs[ShardRefKey(row.miner, intent_id, receipt.value.ShardHash)] = r;
    p.removed.push_back({row.miner, row.seq, row.slot});
    ++out.receipts;
    out.bytes += z;
  }
  // With each indexed receipt taken out, an amount left in an aggregate means that the counters
  // and the index disagreed.
  RETURN_IF_ERROR(assertActiveProjectionZero(k, ctx, p, intent_id));
  return out;
}

// Gives each eligible receipt, in the order receiptsBySlot yields them, the miner's next sequence
// and adds it to the counters, all inside p. Ineligible receipts are skipped and not counted in
// the result. As with deactivation, a projection left by an error must not be committed.
core::Result<ActiveChange> activateEligibleReceipts(const Keeper& k, chain::Context& ctx,
                                                    ActiveProjection& p, int64_t time,
                                                    const Hash& intent_id, const Intent& intent) {
  RETURN_IF_ERROR(assertActiveProjectionZero(k, ctx, p, intent_id));
  // This check reads the store, not p, so rows that are merely listed in p.removed still count as
  // present and stop the activation.
  RETURN_IF_ERROR(ensureNoActiveIndexes(k, ctx, intent_id, intent));
  ASSIGN_OR_RETURN(auto summary, GetCommitSummary(k, ctx, intent_id, intent.SegmentCount));
  if (!summary.found || summary.value.ReceiptBitmap.size() != kReceiptBitmapBytes) {
    return core::Fail(Broken("commit summary missing or malformed"));
  }
  ASSIGN_OR_RETURN(auto receipts, receiptsBySlot(k, ctx, intent_id));
  // Refs are loaded and checked in a pass of their own. In the main loop a shard already activated
  // through an earlier slot has a nonzero ActiveRefs, which this test would take for residue, and
  // reloading the ref there would wipe that count.
  for (const auto& [slot, receipt] : receipts) {
    ASSIGN_OR_RETURN(auto ref, GetShardRef(k, ctx, receipt.MinerID, intent_id, receipt.ShardHash));
    if (!ref.found || ref.value.ActiveRefs != 0) {
      return core::Fail(Broken("shard ref residue for slot %d", {Dec(slot)}));
    }
    p.shardRefs[ShardRefKey(receipt.MinerID, intent_id, receipt.ShardHash)] = ref.value;
  }
  auto st = k.store(ctx);
  ActiveChange out;
  for (const auto& [q, receipt] : receipts) {
    const std::string slot_text = Dec(q);
    // Applied before eligibility, so a receipt outside the geometry or missing from the bitmap
    // fails the call even if it would have been skipped.
    if (q >= SlotLimit(intent) || !HasReceiptBit(summary.value.ReceiptBitmap, q)) {
      return core::Fail(Broken("receipt slot %d is not committed", {slot_text}));
    }
    const uint32_t miner_id = receipt.MinerID;
    ASSIGN_OR_RETURN(Miner m, activeMiner(k, ctx, p, miner_id));
    if (!ActiveMembership(intent, m, miner_id, time)) continue;
    ASSIGN_OR_RETURN(bool reverse, st.Has(ReverseActiveKey(intent_id, q)));
    if (reverse) return core::Fail(Broken("reverse index already exists for slot %d", {slot_text}));
    ASSIGN_OR_RETURN(MinerIntentAggregate a, activeAggregate(k, ctx, p, miner_id, intent_id));
    ASSIGN_OR_RETURN(ShardRef r, activeShardRef(k, ctx, p, miner_id, intent_id, receipt.ShardHash));
    const uint64_t z = r.ShardSize;
    // ActiveRefs may rise to TotalRefs but not past it. If they are already equal, no reference is
    // left for this slot.
    if (r.TotalRefs < 1 || r.ActiveRefs >= r.TotalRefs) {
      return core::Fail(Broken("invalid shard refs for slot %d", {slot_text}));
    }
    const uint64_t s = m.ActiveNextSeq;
    // The largest sequence is refused because raising ActiveNextSeq past it would wrap to 0, the
    // value treated as having no allocator.
    if (s == 0 || s == kMax64 || m.ActiveReceipts == kMax64 || a.ActiveReceipts == kMax16 ||
        a.ActiveBytes > kMax64 - z) {
      return core::Fail(ErrCapacityOverflow());
    }
    // Only stored rows are checked here. Receipts added in this run stay apart because each one
    // raises the projected ActiveNextSeq.
    ASSIGN_OR_RETURN(bool forward, st.Has(ForwardActiveKey(miner_id, s)));
    if (forward) return core::Fail(Broken("forward sequence %d already exists", {Dec(s)}));
    ++m.ActiveNextSeq;
    ++m.ActiveReceipts;
    ++a.ActiveReceipts;
    a.ActiveBytes += z;
    // The mirror of deactivation: only the first active reference adds the shard to RewardBytes
    // and StoredBytes. A 100-byte shard in slots 3 and 9 ends with ActiveBytes 200, RewardBytes
    // 100 and ActiveRefs 2.
    if (r.ActiveRefs == 0) {
      if (a.RewardBytes > kMax64 - z || m.StoredBytes > kMax64 - z) {
        return core::Fail(ErrCapacityOverflow());
      }
      a.RewardBytes += z;
      m.StoredBytes += z;
    }
    if (out.receipts == kMax16 || out.bytes > kMax64 - z) return core::Fail(ErrCapacityOverflow());
    ++r.ActiveRefs;
    p.miners[miner_id] = m;
    p.aggregates[miner_id] = a;
    p.shardRefs[ShardRefKey(miner_id, intent_id, receipt.ShardHash)] = r;
    p.added.push_back({miner_id, s, q});
    ++out.receipts;
    out.bytes += z;
  }
  return out;
}

// Applies the projection on a cached branch of the context, so an early return on any error leaves
// ctx without a half-written set of rows and counters. The intent is saved in the same branch,
// which keeps its record in step with the index.
core::Status commitActiveProjection(const Keeper& k, chain::Context& ctx,
                                    const ActiveProjection& p, const Hash& intent_id,
                                    const Intent& intent) {
  auto branch = k.cacheContext(ctx);
  chain::Context& c = branch->Ctx();
  {
    auto st = k.store(c);
    // Removals go first. Reverse rows are keyed by intent and slot alone, so if a slot were in
    // both lists, the opposite order could delete the row just added.
    for (const ActiveIndexEdge& e : p.removed) {
      RETURN_IF_ERROR(DeleteActiveRows(st, e.miner, e.seq, intent_id, e.slot));
    }
    for (const ActiveIndexEdge& e : p.added) {
      RETURN_IF_ERROR(PutActiveRows(st, e.miner, e.seq, intent_id, e.slot));
    }
  }
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  // Miner records are passed on whole, as loaded by activeMiner and then changed. A change made to
  // the same miner elsewhere between that load and this commit would be overwritten.
  for (const auto& [id, m] : p.miners) RETURN_IF_ERROR(registry->SetMiner(c, m));
  for (const auto& [id, a] : p.aggregates) {
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, c, intent_id, id, a));
  }
  {
    auto st = k.store(c);
    for (const auto& [key, r] : p.shardRefs) RETURN_IF_ERROR(st.Set(key, EncodeShardRef(r)));
  }
  RETURN_IF_ERROR(SetIntent(k, c, intent_id, intent));
  // Must stay last: until this call the writes exist only in the branch.
  branch->Write();
  return {};
}

}  // namespace zelk::storage::keeper
