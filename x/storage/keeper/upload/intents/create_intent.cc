/*
 * Creates an intent in two phases: first it checks the plan against the current state, then it
 * writes. The check phase sorts the segments and, for each miner with bytes to reserve, loads the
 * record, raises its reservation in memory and keeps it as a Booking. The write phase replays the
 * sorted segments and the bookings into a cached branch of the context, which is written back as
 * the last step. A new check belongs before the branch is opened.
 */
#include "x/storage/keeper/upload/intents/create_intent.h"

#include <algorithm>

#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/intents/intent_limits.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/rules/receipt_root.h"

namespace zelk::storage::keeper {

namespace {

// The receipt root of an empty receipt set: a constant of the tree, computed once.
core::Result<Hash> EmptyReceiptRoot() {
  // The whole Result is kept, so if the first computation failed, later calls would get that same
  // error.
  static const core::Result<Hash> root = ReceiptRoot({});
  return root;
}

// Carries one miner from the check phase to the write phase; the miner record in it already has
// its ReservedBytes raised by reserved.
struct Booking {
  uint32_t miner_id = 0;
  uint64_t reserved = 0;
  Miner miner;
};

// Fills sorted only when the checks pass. It does not look at the index values; CreateIntent does
// that on the sorted copy.
core::Status CheckGeometry(const CreateIntentPlan& plan, std::vector<SegmentWrite>& sorted) {
  const Intent& intent = plan.Intent;
  if (intent.SegmentCount < 1 || intent.SegmentCount > kMaxIntentSegments) {
    return core::Fail(Errorf("segment count %d outside 1..%d",
                             {Dec(intent.SegmentCount), Dec(kMaxIntentSegments)}));
  }
  if (intent.AutoFinalize && static_cast<uint16_t>(intent.SegmentCount * core::kShardsPerSegment) >
                                 kMaxAutoFinalizeReceipts) {
    return core::Fail("auto-finalize intent exceeds receipt cap");
  }
  if (plan.Segments.size() != intent.SegmentCount) {
    return core::Fail("segment plan does not match intent geometry");
  }
  if (intent.CommitMode != kCommitModePinned && intent.CommitMode != kCommitModeUnpinned) {
    return core::Fail(Errorf("unsupported commit mode %d", {Dec(intent.CommitMode)}));
  }
  sorted = plan.Segments;
  std::sort(sorted.begin(), sorted.end(),
            [](const SegmentWrite& a, const SegmentWrite& b) { return a.Index < b.Index; });
  return {};
}

}  // namespace

core::Status CreateIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                          const CreateIntentPlan& plan) {
  std::vector<SegmentWrite> segments;
  RETURN_IF_ERROR(CheckGeometry(plan, segments));
  ASSIGN_OR_RETURN(Found<Intent> existing, GetIntent(k, ctx, intent_id));
  if (existing.found) return core::Fail("intent already exists");
  for (size_t p = 0; p < segments.size(); ++p) {
    // With the count already matched and the list sorted, this one comparison finds gaps,
    // duplicates and indexes out of range: 0, 2, 2 fails at position 1.
    if (segments[p].Index != p) return core::Fail("segment plan does not match intent geometry");
  }
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  // std::map walks its miner ids in ascending order.
  std::vector<Booking> bookings;
  for (const auto& [miner_id, reserved] : plan.Reservations) {
    // A zero reservation is skipped before the lookup, so such a miner need not exist or be
    // active, and gets no aggregate.
    if (reserved == 0) continue;
    ASSIGN_OR_RETURN(Found<Miner> got, registry->GetMiner(ctx, miner_id));
    if (!got.found) return core::Fail(Errorf("miner %d not found", {Dec(miner_id)}));
    Miner& m = got.value;
    if (m.Status != kMinerStatusActive) return core::Fail("miner is not active");
    const uint64_t held = m.UsedBytes + m.ReservedBytes;
    // The first test catches a sum that wrapped around, the second keeps the subtraction from
    // going below zero. With capacity 100, 60 used and 30 reserved, 10 bytes are free: a
    // reservation of 10 passes and 11 is refused.
    if (held < m.UsedBytes || m.CapacityBytes < held || m.CapacityBytes - held < reserved) {
      return core::Fail("miner capacity is insufficient");
    }
    if (m.ReservedBytes + reserved < m.ReservedBytes) {
      return core::Fail(ErrCapacityOverflow());
    }
    // Changes the local copy; the registry gets it in the write phase. Map keys are unique, so no
    // miner is booked twice and no stale copy can overwrite another booking.
    m.ReservedBytes += reserved;
    ASSIGN_OR_RETURN(Found<MinerIntentAggregate> agg,
                     GetMinerIntentAggregate(k, ctx, intent_id, miner_id));
    if (agg.found) {
      return core::Fail(Errorf("aggregate for miner %d already exists", {Dec(miner_id)}));
    }
    bookings.push_back({miner_id, reserved, std::move(m)});
  }
  ASSIGN_OR_RETURN(Hash empty_root, EmptyReceiptRoot());

  // The writes below must go through b: one made on ctx would outlast a later failure.
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  const Intent& intent = plan.Intent;
  RETURN_IF_ERROR(SetIntent(k, b, intent_id, intent));
  if (intent.DeadlineUnix > 0) {
    static constexpr uint8_t kMarker[] = {0x01};
    // The key holds both the deadline and the intent id, so the value is just a marker.
    RETURN_IF_ERROR(k.store(b).Set(UploadDeadlineKey(intent.DeadlineUnix, intent_id), kMarker));
  }
  const bool pinned = intent.CommitMode == kCommitModePinned;
  for (const SegmentWrite& w : segments) {
    RETURN_IF_ERROR(SetSegmentState(k, b, intent_id, w.Index, pinned, w.State));
  }
  CommitSummary summary;
  summary.SchemaVersion = 2;
  summary.ReceiptBitmap.assign(kReceiptBitmapBytes, 0);
  // One counter per segment, all zero: an intent of three segments starts with 0, 0, 0.
  summary.SegmentShardCounts.assign(intent.SegmentCount, 0);
  summary.ReceiptRoot = empty_root;
  RETURN_IF_ERROR(SetCommitSummary(k, b, intent_id, summary));
  for (const Booking& booking : bookings) {
    MinerIntentAggregate agg;
    agg.ReservedBytes = booking.reserved;
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, b, intent_id, booking.miner_id, agg));
    RETURN_IF_ERROR(registry->SetMiner(b, booking.miner));
  }
  branch->Write();
  return {};
}

}  // namespace zelk::storage::keeper
