/*
 * Walks the slots of miners that stopped answering and opens or funds a repair task for each,
 * spread over many calls. markUnresponsiveHolder stores one row per miner with a start time, and
 * AdvanceHolderRepairs later reads those rows, takes a batch of slots after each row's cursor and
 * passes them to RepairHolderSlot. The row is the only state carried between calls: its cursor
 * moves past a slot only once that slot is dealt with, so an interrupted walk resumes where it
 * stopped. One limit is shared by all rows of a call.
 */
#include "x/storage/keeper/assurance/repairs/holder_repairs.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/repairs/auto_repair.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/unpaid_repairs.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint8_t kRowVersion = 0x01;
constexpr size_t kHeadBytes = 1 + 8;  // version, the time the walk may start
constexpr size_t kCursorBytes = 32 + 2;

struct HolderSlot {
  Hash intent_id{};
  uint16_t slot = 0;
};

struct HolderRow {
  uint32_t miner_id = 0;
  int64_t start_unix = 0;            // not before this block time
  std::optional<HolderSlot> cursor;  // the last slot walked
};

// Accepts exactly two value lengths: 9 bytes for a row without a cursor, and 9 + 34 = 43 bytes
// with one. The checks on key and value length come first because the reads below use fixed
// offsets.
core::Result<HolderRow> ParseHolderRow(const PrefixRow& row) {
  HolderRow out;
  const core::Bytes& v = row.value;
  if (row.key.size() != kHolderRepairsKeyLen || v.empty() || v[0] != kRowVersion ||
      (v.size() != kHeadBytes && v.size() != kHeadBytes + kCursorBytes)) {
    return core::Fail(Errorf("malformed holder repair row %s", {core::HexEncode(row.key)}));
  }
  // The miner id follows the two prefix bytes of the key.
  out.miner_id = static_cast<uint32_t>(ReadBigEndian(row.key, 2, 4));
  out.start_unix = static_cast<int64_t>(ReadBigEndian(v, 1, 8));
  if (v.size() > kHeadBytes) {
    HolderSlot c;
    std::copy(v.begin() + kHeadBytes, v.begin() + kHeadBytes + 32, c.intent_id.begin());
    c.slot = static_cast<uint16_t>(ReadBigEndian(v, kHeadBytes + 32, 2));
    out.cursor = c;
  }
  return out;
}

// The inverse of ParseHolderRow; the two must change together. The signed start time passes
// through uint64_t and comes back unchanged.
core::Bytes RowValue(const HolderRow& row) {
  core::Bytes v{kRowVersion};
  AppendU64BigEndian(v, static_cast<uint64_t>(row.start_unix));
  if (row.cursor) {
    v.insert(v.end(), row.cursor->intent_id.begin(), row.cursor->intent_id.end());
    // High byte first, as ReadBigEndian expects: slot 0x0123 is stored as 01 23.
    v.push_back(static_cast<uint8_t>(row.cursor->slot >> 8));
    v.push_back(static_cast<uint8_t>(row.cursor->slot));
  }
  return v;
}

// Up to `limit` slots of the holder after `cursor`, and whether they reach its last one.
core::Result<std::pair<std::vector<HolderSlot>, bool>> SlotsAfter(
    const Keeper& k, chain::Context& ctx, uint32_t miner_id,
    const std::optional<HolderSlot>& cursor, uint32_t limit) {
  const core::Bytes prefix = MinerSlotPrefix(miner_id);
  core::Bytes start = prefix;
  if (cursor) {
    start = MinerSlotKey(miner_id, cursor->intent_id, cursor->slot);
    // Ascending includes its start key, so without the extra byte the cursor's slot would be
    // walked a second time.
    start.push_back(0x00);  // the first key after the cursor's
  }
  std::vector<HolderSlot> slots;
  bool more = false;
  auto st = k.store(ctx);
  const std::optional<core::Bytes> end = chain::PrefixEnd(prefix);
  ASSIGN_OR_RETURN(auto it,
                   st.Ascending(start, end ? std::optional<core::ByteView>(*end) : std::nullopt));
  for (; it->Valid(); it->Next()) {
    // The limit is tested only while another key is present. With limit 3 and four keys left, the
    // fourth sets `more`; with exactly three left, the loop ends by itself and the batch counts as
    // the last.
    if (slots.size() == limit) {
      more = true;
      break;
    }
    core::ByteView key = it->Key();
    if (key.size() != kMinerSlotKeyLen) {
      (void)it->Close();  // the error below is what the caller needs
      return core::Fail(Errorf("malformed miner slot key %s", {core::HexEncode(key)}));
    }
    HolderSlot s;
    // The intent id takes bytes 5 to 36 of the key and the slot bytes 37 and 38; the length check
    // above keeps these reads in bounds.
    std::copy(key.begin() + 5, key.begin() + 37, s.intent_id.begin());
    s.slot = static_cast<uint16_t>(ReadBigEndian(key, 37, 2));
    slots.push_back(s);
  }
  RETURN_IF_ERROR(it->Close());
  return std::pair{std::move(slots), !more};
}

// An index key gives only intent and slot, so shard hash and size are taken from the current
// receipt and reference. A slot whose receipt now names another miner gives kNone, and the walk
// moves on.
core::Result<AutomaticRepairOutcome> RepairHolderSlot(const Keeper& k, chain::Context& ctx,
                                                      uint32_t miner_id, const HolderSlot& s) {
  ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k, ctx, s.intent_id, s.slot));
  if (!receipt.found || receipt.value.MinerID != miner_id) return AutomaticRepairOutcome::kNone;
  ASSIGN_OR_RETURN(Found<ShardRef> ref,
                   GetShardRef(k, ctx, miner_id, s.intent_id, receipt.value.ShardHash));
  if (!ref.found) return AutomaticRepairOutcome::kNone;
  // Division and remainder undo slot = segment * kShardsPerSegment + shard.
  const AutomaticRepairSlot slot{s.intent_id,
                                 static_cast<uint16_t>(s.slot / core::kShardsPerSegment),
                                 static_cast<uint8_t>(s.slot % core::kShardsPerSegment),
                                 miner_id,
                                 receipt.value.ShardHash,
                                 ref.value.ShardSize};
  ASSIGN_OR_RETURN(Found<RepairTask> existing,
                   GetRepairTask(k, ctx, RepairTaskID(slot.intent_id, slot.segment, slot.shard)));
  // A task that may not be replaced is left alone if it is for other content. Otherwise
  // fundUnpaidRepairTask decides the outcome, and kUnfunded from it stops the walk just as it does
  // from openAutomaticRepair.
  if (existing.found && !automaticRepairReplaces(existing.value)) {
    if (existing.value.ShardHash != slot.shard_hash) return AutomaticRepairOutcome::kNone;
    return fundUnpaidRepairTask(k, ctx, existing.value);
  }
  return openAutomaticRepair(k, ctx, slot, kRepairReasonUnavailableMiner, true);
}

}  // namespace

core::Status markUnresponsiveHolder(const Keeper& k, chain::Context& ctx, uint32_t miner_id) {
  const core::Bytes key = HolderRepairsKey(miner_id);
  {
    auto st = k.store(ctx);
    // An existing row is kept as it is. Writing it again on each failure would push the start time
    // back and lose the cursor.
    ASSIGN_OR_RETURN(bool under_way, st.Has(key));
    if (under_way) return {};
  }
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  const int64_t now = ctx.BlockTime();
  HolderRow row;
  // Saturates instead of failing: a sum that does not fit becomes the largest time, so the failure
  // is still recorded and the row simply is not due before then.
  row.start_unix = now > std::numeric_limits<int64_t>::max() - params.ProofDeadlineSeconds
                       ? std::numeric_limits<int64_t>::max()
                       : now + params.ProofDeadlineSeconds;
  return k.store(ctx).Set(key, RowValue(row));
}

core::Result<uint32_t> AdvanceHolderRepairs(const Keeper& k, chain::Context& ctx,
                                            uint32_t limit) {
  // The rows are collected before the loop, so deleting or rewriting them below does not disturb
  // an open iterator.
  ASSIGN_OR_RETURN(std::vector<PrefixRow> rows, FirstPrefixRows(k, ctx, HolderRepairsPrefix(), limit));
  uint32_t walked = 0;
  auto st = k.store(ctx);
  for (const PrefixRow& raw : rows) {
    if (walked >= limit) break;
    ASSIGN_OR_RETURN(HolderRow row, ParseHolderRow(raw));
    ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, row.miner_id));
    // A miner that is gone or has proven again needs no walk. The deletion counts as one step,
    // which keeps the work of a call bounded even when it meets only such rows.
    if (!miner.found || miner.value.ConsecutiveFailures == 0) {
      RETURN_IF_ERROR(st.Delete(raw.key));
      ++walked;
      continue;
    }
    // Not yet due, or only one failure so far: the row waits.
    if (ctx.BlockTime() < row.start_unix ||
        miner.value.ConsecutiveFailures < kUnresponsiveHolderFailures) {
      continue;
    }
    // What earlier rows used is taken off: with limit 64 and 60 steps done, this holder gets at
    // most 4 slots. The check at the top of the loop keeps the difference above zero.
    ASSIGN_OR_RETURN(auto batch, SlotsAfter(k, ctx, row.miner_id, row.cursor, limit - walked));
    auto& [slots, last] = batch;
    bool waiting = false;
    for (const HolderSlot& s : slots) {
      ASSIGN_OR_RETURN(AutomaticRepairOutcome outcome, RepairHolderSlot(k, ctx, row.miner_id, s));
      // The cursor stays before the unfunded slot, so the next call tries this slot again.
      if (outcome == AutomaticRepairOutcome::kUnfunded) {
        waiting = true;
        break;
      }
      ++walked;
      row.cursor = s;
    }
    // An empty batch also counts as the last one, so a holder without slots after the cursor loses
    // its row here.
    if (last && !waiting) {
      RETURN_IF_ERROR(st.Delete(raw.key));
    } else if (row.cursor) {
      // Without a cursor the walk stopped at the very first slot, and the stored row is still
      // right as it is.
      RETURN_IF_ERROR(st.Set(raw.key, RowValue(row)));
    }
    // The budget is the epoch's, not the holder's: every other walk would wait too.
    if (waiting) break;
  }
  return walked;
}

}  // namespace zelk::storage::keeper
