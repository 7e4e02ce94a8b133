/*
 * Each accessor pairs a key builder with a codec around two shared helpers: ReadFound turns an
 * absent row into a Found that is false, and Write stores bytes under a key. SetIntent and
 * SetCommitSummary hand the new record to the running totals while the old one is still stored,
 * and only then overwrite it, so the order of steps inside them matters. PutReceipt refuses to
 * replace what a slot holds, while the other setters overwrite. Nothing here undoes a write when a
 * later step fails; the caller has to abandon the whole operation.
 */
#include "x/storage/keeper/core/state/intent_records.h"

#include <optional>
#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_totals.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// The value under `key`, or nothing; `empty_is_absent` counts an empty value as absent.
core::Result<std::optional<core::Bytes>> Read(const Keeper& k, chain::Context& ctx,
                                              core::ByteView key, bool empty_is_absent) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, st.Get(key));
  // With the flag off, a present but empty value goes on to the decoder, which decides what it
  // means.
  if (v && empty_is_absent && v->empty()) return std::optional<core::Bytes>();
  return v;
}

// Decodes a present value with `decode`; an absent one is found false.
template <typename T, typename Decode>
core::Result<Found<T>> ReadFound(const Keeper& k, chain::Context& ctx, core::ByteView key,
                                 bool empty_is_absent, Decode decode) {
  // Store and decoder errors leave through these macros, so a Found that is false stands for
  // absence alone and a caller need not ask whether the row was broken.
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, Read(k, ctx, key, empty_is_absent));
  if (!v) return Found<T>{};
  ASSIGN_OR_RETURN(T record, decode(*v));
  return Found<T>{std::move(record), true};
}

core::Status Write(const Keeper& k, chain::Context& ctx, core::ByteView key, core::ByteView value) {
  auto st = k.store(ctx);
  return st.Set(key, value);
}

}  // namespace

// SetIntent uses this to choose whether an intent belongs in the open index. A status not listed
// here counts as holding nothing, so a new status that keeps the fee locked has to be added, or
// its intents leave the index at their next write.
bool HoldsEscrow(uint8_t status) {
  return status == kIntentStatusPending || status == kIntentStatusCommitting ||
         status == kIntentStatusUploaded;
}

core::Status SetIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                       const Intent& intent) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeIntent(intent));
  // Has to come before the record is written: the count compares `intent` with what is stored
  // under the id. After the write a new intent would look like a rewrite, and neither the number
  // of intents nor that of finalised ones would move.
  RETURN_IF_ERROR(CountIntentWrite(k, ctx, intent_id, intent));
  RETURN_IF_ERROR(Write(k, ctx, IntentKey(intent_id), value));
  // The index rows carry their data in the key and hold just a marker, so writing the same intent
  // again sets the same rows and makes no duplicates.
  RETURN_IF_ERROR(Write(k, ctx, IntentByRootKey(intent.FileRoot, intent_id),
                        core::Bytes{prefix::kMarker}));
  RETURN_IF_ERROR(
      Write(k, ctx, OwnerIntentKey(intent.Owner, intent_id), core::Bytes{prefix::kMarker}));
  // The new status alone decides, without a look at the old one: pending to uploaded sets the
  // marker again, uploaded to finalised removes it.
  if (HoldsEscrow(intent.Status)) {
    return Write(k, ctx, OpenIntentKey(intent_id), core::Bytes{prefix::kMarker});
  }
  return k.store(ctx).Delete(OpenIntentKey(intent_id));
}

core::Status IndexReceiptShard(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                               uint16_t slot, const Receipt& receipt) {
  // The slot is part of the key, so one shard hash receipted in two slots of an intent has two
  // entries.
  return Write(k, ctx, ReceiptByShardKey(receipt.ShardHash, intent_id, slot),
               core::Bytes{prefix::kMarker});
}

core::Result<Found<Intent>> GetIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id) {
  // An empty value is not taken as absent here; it reaches DecodeIntent like other stored bytes.
  return ReadFound<Intent>(k, ctx, IntentKey(intent_id), false,
                           [](core::ByteView v) { return DecodeIntent(v); });
}

core::Status SetSegmentState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                             uint16_t segment_index, bool pinned, const SegmentState& state) {
  // The decoder is told `pinned` by its caller, so a row must be read back with the same flag it
  // was written with.
  return Write(k, ctx, SegmentStateKey(intent_id, segment_index),
               EncodeSegmentState(pinned, state));
}

core::Result<Found<SegmentState>> GetSegmentState(const Keeper& k, chain::Context& ctx,
                                                  const Hash& intent_id, uint16_t segment_index,
                                                  bool pinned) {
  return ReadFound<SegmentState>(
      k, ctx, SegmentStateKey(intent_id, segment_index), true,
      [pinned](core::ByteView v) { return DecodeSegmentState(v, pinned); });
}

core::Result<bool> PutReceipt(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              uint16_t slot, const Receipt& receipt) {
  // Receipts are compared as encoded bytes, not field by field, so the encoding decides whether
  // two of them are the same.
  const core::Bytes value = EncodeReceipt(receipt);
  const core::Bytes key = SlotReceiptKey(intent_id, slot);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> stored, Read(k, ctx, key, false));
  if (stored) {
    // A repeat of the same receipt is no error, which lets a caller submit it twice. It skips the
    // index too, since the first write through here made that entry.
    if (*stored == value) return false;
    return core::Fail(ErrReceiptSlotConflict());
  }
  RETURN_IF_ERROR(Write(k, ctx, key, value));
  // Reached just for a receipt stored by this call, so a true answer tells the caller that the
  // slot was filled now and can be counted once.
  RETURN_IF_ERROR(IndexReceiptShard(k, ctx, intent_id, slot, receipt));
  return true;
}

core::Result<Found<Receipt>> GetReceipt(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                        uint16_t slot) {
  return ReadFound<Receipt>(k, ctx, SlotReceiptKey(intent_id, slot), false,
                            [](core::ByteView v) { return DecodeReceipt(v); });
}

core::Status SetCommitSummary(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              const CommitSummary& summary) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeCommitSummary(summary));
  // Runs while the old summary is still stored, because its CommittedBytes must be taken off the
  // total before the new ones are added. The segment count comes from the new summary but is used
  // to decode the old one, so a replacement must have as many segments as the summary it replaces.
  RETURN_IF_ERROR(CountSummaryWrite(k, ctx, intent_id,
                                    static_cast<uint16_t>(summary.SegmentShardCounts.size()),
                                    summary));
  return Write(k, ctx, CommitSummaryKey(intent_id), value);
}

core::Result<Found<CommitSummary>> GetCommitSummary(const Keeper& k, chain::Context& ctx,
                                                    const Hash& intent_id, uint16_t segment_count) {
  return ReadFound<CommitSummary>(
      k, ctx, CommitSummaryKey(intent_id), true,
      [segment_count](core::ByteView v) { return DecodeCommitSummary(v, segment_count); });
}

core::Status SetMinerIntentAggregate(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                     uint32_t miner_id, const MinerIntentAggregate& aggregate) {
  return Write(k, ctx, MinerIntentAggregateKey(intent_id, miner_id),
               EncodeMinerIntentAggregate(aggregate));
}

core::Result<Found<MinerIntentAggregate>> GetMinerIntentAggregate(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id,
                                                                  uint32_t miner_id) {
  return ReadFound<MinerIntentAggregate>(
      k, ctx, MinerIntentAggregateKey(intent_id, miner_id), true,
      [](core::ByteView v) { return DecodeMinerIntentAggregate(v); });
}

// Walks the rows under the intent's prefix and takes each miner id from the key, as the id passed
// to the setter goes into the key and not into the aggregate's encoder.
core::Result<std::map<uint32_t, MinerIntentAggregate>> aggregatesForIntent(const Keeper& k,
                                                                           chain::Context& ctx,
                                                                           const Hash& intent_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(MinerIntentAggregatePrefix(intent_id)));
  std::map<uint32_t, MinerIntentAggregate> out;
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    // Checked before the id is read: the fixed offsets 33 to 36 below need a key of at least 37
    // bytes.
    if (key.size() != kMinerIntentAggregateKeyLen) {
      return core::Fail(Errorf("aggregate key length %d", {Dec(key.size())}));
    }
    ASSIGN_OR_RETURN(MinerIntentAggregate a, DecodeMinerIntentAggregate(it->Value()));
    // The id is big-endian: bytes 00 00 01 02 give 258. Each byte is widened to uint32_t before
    // the shift, so a first byte of 0x80 or more does not run into the sign bit of an int.
    const uint32_t miner_id = (uint32_t{key[33]} << 24) | (uint32_t{key[34]} << 16) |
                              (uint32_t{key[35]} << 8) | uint32_t{key[36]};
    out.emplace(miner_id, a);
  }
  // An error from closing the walk is given back in place of the map, so the caller does not take
  // the rows as complete.
  RETURN_IF_ERROR(it->Close());
  return out;
}

core::Result<Found<ShardRef>> GetShardRef(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                          const Hash& intent_id, const Hash& shard_hash) {
  // As with intents and receipts, an empty value goes to the decoder and is not reported as
  // absent.
  return ReadFound<ShardRef>(k, ctx, ShardRefKey(miner_id, intent_id, shard_hash), false,
                             [](core::ByteView v) { return DecodeShardRef(v); });
}

}  // namespace zelk::storage::keeper
