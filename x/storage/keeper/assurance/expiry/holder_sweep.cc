/*
 * Spreads the challenging of one miner's active receipts over many blocks. A failure only writes a
 * row for the miner; each later advance reads the row, walks on from its cursor, challenges the
 * receipts that still qualify and writes the cursor back. The row doubles as the lock against a
 * second sweep, so it outlives the walk until its held time is over. All miners being swept share
 * one budget per call, so a large holder can use up a block alone.
 */
#include "x/storage/keeper/assurance/expiry/holder_sweep.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/active_receipt.h"
#include "x/storage/types/rules/challenge_builder.h"

namespace zelk::storage::keeper {

namespace {

// ParseSweepRow refuses every other value, so a changed layout needs a version of its own and a
// reader for the rows already stored.
constexpr uint8_t kRowVersion = 0x01;
constexpr size_t kHeadBytes = 1 + 8 + 8;  // version, seed, held until
// The cursor of a sweep that has walked every receipt and is held until its challenges are due.
constexpr uint64_t kWalked = std::numeric_limits<uint64_t>::max();
// A value is 17 bytes without a cursor and 25 with one; the length alone tells the two apart.
constexpr size_t kCursorBytes = 8;

// The miner id is read from the key and is not part of the stored value.
struct SweepRow {
  uint32_t miner_id = 0;
  uint64_t seed = 0;
  int64_t held_until_unix = 0;
  std::optional<uint64_t> cursor;  // the active sequence of the last receipt walked
};

core::Result<SweepRow> ParseSweepRow(const PrefixRow& row) {
  const core::Bytes& v = row.value;
  // Lengths are checked before the fixed offsets below are read. One bad row fails the whole
  // advance, not just its own miner.
  if (row.key.size() != kHolderSweepKeyLen || v.empty() || v[0] != kRowVersion ||
      (v.size() != kHeadBytes && v.size() != kHeadBytes + kCursorBytes)) {
    return core::Fail(Errorf("malformed holder sweep row %s", {core::HexEncode(row.key)}));
  }
  SweepRow out;
  // The id follows the two prefix bytes of the key.
  out.miner_id = static_cast<uint32_t>(ReadBigEndian(row.key, 2, 4));
  out.seed = ReadBigEndian(v, 1, 8);
  out.held_until_unix = static_cast<int64_t>(ReadBigEndian(v, 9, 8));
  if (v.size() > kHeadBytes) out.cursor = ReadBigEndian(v, kHeadBytes, 8);
  return out;
}

// Must write the fields in the order and widths that ParseSweepRow reads; an absent cursor is left
// out, not written as 0, which would pass for a sequence.
core::Bytes RowValue(const SweepRow& row) {
  core::Bytes v{kRowVersion};
  AppendU64BigEndian(v, row.seed);
  AppendU64BigEndian(v, static_cast<uint64_t>(row.held_until_unix));
  if (row.cursor) AppendU64BigEndian(v, *row.cursor);
  return v;
}

// Up to `limit` forward rows of the miner after `cursor`, and whether they reach its last one.
// A row of another shape is passed over: the sampler and the listing judge the index, not this.
core::Result<std::pair<std::vector<ActiveRow>, bool>> RowsAfter(const Keeper& k,
                                                                chain::Context& ctx,
                                                                uint32_t miner_id,
                                                                std::optional<uint64_t> cursor,
                                                                uint32_t limit) {
  const core::Bytes prefix = ForwardActivePrefix(miner_id);
  // Nothing can follow the largest sequence, and adding 1 to it would wrap to 0 and start the walk
  // over.
  if (cursor && *cursor == std::numeric_limits<uint64_t>::max()) {
    return std::pair{std::vector<ActiveRow>{}, true};
  }
  // Starts one past the cursor: after sequence 41 the scan begins at 42, so no receipt is walked
  // twice.
  const core::Bytes start = cursor ? ForwardActiveKey(miner_id, *cursor + 1) : prefix;
  const std::optional<core::Bytes> end = chain::PrefixEnd(prefix);
  std::vector<ActiveRow> rows;
  bool more = false;
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it,
                   st.Ascending(start, end ? std::optional<core::ByteView>(*end) : std::nullopt));
  for (; it->Valid(); it->Next()) {
    // Only a row beyond the limit proves there is more: with a limit of 3, three rows end the scan
    // as the last batch, while a fourth stops it with more set.
    if (rows.size() == limit) {
      more = true;
      break;
    }
    std::optional<ActiveRow> row = ParseForwardRow(it->Key(), it->Value());
    if (row && row->miner == miner_id) rows.push_back(*row);
  }
  RETURN_IF_ERROR(it->Close());
  return std::pair{std::move(rows), !more};
}

// Challenges the receipt of `row` unless it is gone, another miner's, no longer under storage,
// or its slot has a live repair task. Gives whether a challenge was made.
core::Result<bool> ChallengeReceipt(const Keeper& k, chain::Context& ctx, const Miner& miner,
                                    const ActiveRow& row, uint64_t seed, int64_t deadline_seconds) {
  ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k, ctx, row.intent_id, row.slot));
  // The index row only points at the slot; the receipt says who holds it now.
  if (!receipt.found || receipt.value.MinerID != miner.MinerID) return false;
  // Undoes the slot numbering: 2 * kShardsPerSegment + 3 gives back segment 2, shard 3.
  const uint16_t segment = static_cast<uint16_t>(row.slot / core::kShardsPerSegment);
  const uint8_t shard = static_cast<uint8_t>(row.slot % core::kShardsPerSegment);
  ASSIGN_OR_RETURN(Found<RepairTask> task,
                   GetRepairTask(k, ctx, RepairTaskID(row.intent_id, segment, shard)));
  // The slot's loss is already being handled, and a challenge would only count it against the
  // miner again.
  if (task.found && RepairTaskLive(task.value.Status)) return false;
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, row.intent_id));
  if (!intent.found || !ActiveMembership(intent.value, miner, miner.MinerID, now)) return false;
  ASSIGN_OR_RETURN(Found<ShardRef> ref,
                   GetShardRef(k, ctx, miner.MinerID, row.intent_id, receipt.value.ShardHash));
  if (!ref.found) return false;
  storage::ActiveReceipt asked;
  asked.IntentId = row.intent_id;
  asked.MinerID = miner.MinerID;
  asked.SegmentIndex = segment;
  asked.ShardIndex = shard;
  asked.ShardHash = receipt.value.ShardHash;
  asked.CommittedHeight = receipt.value.CommittedHeight;
  asked.ActiveSeq = row.seq;
  auto built = BuildChallenge(asked, miner.Address,
                              miner.PublicKey, intent.value.LeafSize, ref.value.ShardSize, seed,
                              /*assignment_slot=*/0, deadline_seconds, now);
  if (!built) return false;  // the builder's refusal leaves the receipt to the epochs' draws
  // Writing over a challenge with the same id could reopen one already closed, so it is left as it
  // is.
  ASSIGN_OR_RETURN(Found<Challenge> existing, GetChallenge(k, ctx, built->ChallengeID));
  if (existing.found) return false;
  RETURN_IF_ERROR(SetChallenge(k, ctx, *built));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_challenge_assigned", {}}
                              .Add("challenge_id", core::HexEncode(built->ChallengeID))
                              .Add("miner_id", Dec(miner.MinerID))
                              .Add("assignment_slot", Dec(uint64_t{0}))
                              .Add("epoch_seed", Dec(seed)));
  return true;
}

// Used for both the row's held time and the challenges' deadline, so the two agree while the
// parameter stays the same. A proof deadline of 3600 gives 7200; one too large to double is used
// once.
int64_t SweepDeadlineSeconds(const Params& params) {
  return params.ProofDeadlineSeconds <= std::numeric_limits<int64_t>::max() / kHolderSweepDeadlines
             ? params.ProofDeadlineSeconds * kHolderSweepDeadlines
             : params.ProofDeadlineSeconds;
}

}  // namespace

core::Status markHolderSweep(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                             const Hash& failed_challenge) {
  const core::Bytes key = HolderSweepKey(miner_id);
  {
    auto st = k.store(ctx);
    ASSIGN_OR_RETURN(bool under_way, st.Has(key));
    // The running sweep keeps its seed, cursor and held time, so repeated failures neither restart
    // the walk nor prolong it.
    if (under_way) return {};
  }
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  SweepRow row;
  // The first eight bytes of the id, big-endian, are the seed.
  row.seed = ReadBigEndian(core::ByteView(failed_challenge.data(), failed_challenge.size()), 0, 8);
  const int64_t now = ctx.BlockTime(), wait = SweepDeadlineSeconds(params);
  // At time 1000 with a wait of 7200 the row is held until 8200; a sum that would overflow becomes
  // the maximum.
  row.held_until_unix =
      now > std::numeric_limits<int64_t>::max() - wait ? std::numeric_limits<int64_t>::max()
                                                       : now + wait;
  return k.store(ctx).Set(key, RowValue(row));
}

core::Result<uint32_t> AdvanceHolderSweeps(const Keeper& k, chain::Context& ctx, uint32_t limit) {
  ASSIGN_OR_RETURN(std::vector<PrefixRow> rows, FirstPrefixRows(k, ctx, HolderSweepPrefix(), limit));
  if (rows.empty()) return 0u;
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  const int64_t deadline = SweepDeadlineSeconds(params);
  uint32_t walked = 0, made = 0;
  auto st = k.store(ctx);
  for (const PrefixRow& raw : rows) {
    if (walked >= limit) break;
    ASSIGN_OR_RETURN(SweepRow row, ParseSweepRow(raw));
    ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, row.miner_id));
    const bool held_out = ctx.BlockTime() >= row.held_until_unix;
    // A missing miner ends the sweep at once, even within the held time, as there is nobody left
    // to challenge.
    if (!miner.found || (row.cursor == kWalked && held_out)) {
      RETURN_IF_ERROR(st.Delete(raw.key));
      // A deleted row uses one unit of the budget, so clearing rows is bounded as well.
      ++walked;
      continue;
    }
    // The row stays in place because its presence is what makes markHolderSweep return early.
    if (row.cursor == kWalked) continue;  // its challenges are not due yet
    // The check above leaves at least 1 here. With a limit of 64 and 50 receipts walked for one
    // miner, the next gets 14.
    ASSIGN_OR_RETURN(auto batch, RowsAfter(k, ctx, row.miner_id, row.cursor, limit - walked));
    auto& [active, last] = batch;
    Miner m = std::move(miner.value);
    uint32_t made_here = 0;
    for (const ActiveRow& r : active) {
      ASSIGN_OR_RETURN(bool challenged, ChallengeReceipt(k, ctx, m, r, row.seed, deadline));
      if (challenged) ++made_here;
      // Receipts that got no challenge also use the budget and move the cursor, so they are not
      // tried again in the next block.
      ++walked;
      row.cursor = r.seq;
    }
    if (made_here > 0) {
      // The room left before the maximum caps the addition, so the counter cannot wrap.
      const uint64_t room = std::numeric_limits<uint64_t>::max() - m.ChallengesAssigned;
      m.ChallengesAssigned += std::min<uint64_t>(room, made_here);
      m.LastChallengedAtUnix = ctx.BlockTime();
      RETURN_IF_ERROR(SetMiner(k, ctx, m));
      made += made_here;
    }
    // A long walk can end after the held time is over; the row then goes at once, without a wait
    // at kWalked.
    if (last && held_out) {
      RETURN_IF_ERROR(st.Delete(raw.key));
    } else {
      if (last) row.cursor = kWalked;
      // Without this write the next block would walk the same receipts again.
      RETURN_IF_ERROR(st.Set(raw.key, RowValue(row)));
    }
  }
  return made;
}

}  // namespace zelk::storage::keeper
