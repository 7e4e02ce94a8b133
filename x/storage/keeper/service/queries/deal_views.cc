/*
 * Turns stored intents, receipts, sessions and commit summaries into the view messages that
 * queries return. intentView and the receipt functions combine the intent record with further rows
 * read through the keeper, while the session, intent info and commit summary views are built from
 * the record they are given. The caller loads the main record first and passes it in together with
 * its id. The commit mode decides how segment rows are read and whether receipts supply the shard
 * hashes. Nothing here writes to the store.
 */
#include "x/storage/keeper/service/queries/deal_views.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/release_tranches.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/service/queries/query_scans.h"
#include "x/storage/keeper/service/queries/query_text.h"

namespace zelk::storage::keeper {
namespace {

// In this mode the segment row's own shard hashes are shown, in the plan and the assignments
// alike; in other modes a receipt's hash takes precedence in the assignments.
constexpr uint8_t kPinnedCommitMode = 1;
// The highest receipt slot that fits the 16-bit slot number, 65,535.
constexpr uint32_t kMaxReceiptSlot = 0xFFFF;

// The size of one shard of a segment of `size` bytes: rounded up, 0 without data shards.
int64_t ShardSize(uint32_t size, uint8_t data_shards) {
  // An intent without data shards would otherwise divide by zero below.
  if (data_shards == 0) return 0;
  // Adding data_shards - 1 rounds the division up: 10 bytes over 4 shards give 13 / 4 = 3. The
  // size is widened to 64 bits first so that the sum cannot wrap for sizes near the 32-bit limit.
  return static_cast<int64_t>((static_cast<uint64_t>(size) + data_shards - 1) / data_shards);
}

// An algorithm number without a name is still shown, so 7 reads as "unknown_7", and 0 gives an
// empty name.
std::string EncryptionName(uint8_t algorithm) {
  if (algorithm == 0) return {};
  if (algorithm == 1) return "aes-256-gcm";
  return "unknown_" + std::to_string(algorithm);
}

// Values other than 1 and 2 read as empty text, unlike unknown encryption algorithms, which keep
// their number.
std::string AccessStatusName(uint8_t v) {
  if (v == 1) return "public";
  if (v == 2) return "private";
  return {};
}

core::Bytes Copy(core::ByteView b) { return core::Bytes(b.begin(), b.end()); }

// Closing an intent's storage takes its rows apart: termination of a finalised deal deletes its
// release tranches at once (the record keeps their count), and the purge deletes the segment
// records at its finish (the record keeps its segment count). A closed intent reads without
// what is gone; on a live intent a missing row is a broken invariant and fails the view.
bool StorageClosed(const Intent& in) {
  // Both the terminating and the deleted state count, because rows can already be gone while the
  // purge is still under way.
  return in.StorageStatus == kStorageStatusTerminating || in.StorageStatus == kStorageStatusDeleted;
}

}  // namespace

// Builds the full view in order: the fields of the record, then the segments with their
// assignments, the commit summary, and the release tranches. A failed read of a segment, the
// summary or a tranche fails the whole view, while a failed receipt read just leaves the hash from
// the segment row.
core::Result<IntentView> intentView(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    const Intent& in) {
  const bool pinned = in.CommitMode == kPinnedCommitMode;
  IntentView v;
  v.IntentId = intentIDText(intent_id);
  v.User = renderAddrBech32(in.Owner);
  v.UserEvm = renderAddrEvm(in.Owner);
  v.FileName = in.FileName;
  v.FileSize = static_cast<int64_t>(in.FileSize);
  v.SegmentSize = in.SegmentSize;
  v.FileRoot = hex32(in.FileRoot);
  ErasurePolicy erasure;
  erasure.DataShards = in.DataShards;
  erasure.ParityShards = in.ParityShards;
  v.Erasure = erasure;
  EncryptionMetadata enc;
  enc.Algorithm = EncryptionName(in.EncryptionAlgorithm);
  enc.KeyEnvelopeId = hex32OrEmpty(in.KeyEnvelopeID);
  enc.ContentHash = hex32OrEmpty(in.ContentHash);
  enc.KeyHash = hex32OrEmpty(in.KeyHash);
  v.Encryption = enc;
  StoragePolicy policy;
  policy.DurationSeconds = in.Policy.DurationSeconds;
  // A duration of 0 stands for permanent storage, so it must not be read as already expired.
  policy.Permanent = in.Policy.DurationSeconds == 0;
  v.Policy = policy;
  v.LockedFee = amountOrZero(in.LockedFee);
  v.PaidFee = amountOrZero(in.PaidFee);
  v.RefundedFee = amountOrZero(in.RefundedFee);
  v.BurnedFee = amountOrZero(in.BurnedFee);
  v.Status = intentStatusString(in.Status);
  v.StorageStatus = storageStatusString(in.StorageStatus);
  v.ExpiresAtUnix = in.ExpiresAtUnix;
  v.TerminatedAtUnix = in.TerminatedAtUnix;
  v.DeadlineUnix = in.DeadlineUnix;
  v.AccessStatus = AccessStatusName(in.AccessStatus);
  v.AccessReason = accessReasonString(in.AccessReason);
  v.TransferNonce = in.TransferNonce;
  // The flag decides, not the id: without a collection the field stays empty instead of showing a
  // hash of zeros. The session id below follows the same rule.
  if (in.HasCollection) v.CollectionId = hex32(in.CollectionID);
  v.FinalizedAtUnix = in.FinalizedAtUnix;
  if (in.HasSession) v.SessionId = hex32(in.SessionID);
  v.ServiceReserve = intentServiceReserve(in);
  // The view's flag for the commit fee is taken from the record's ServiceFeePaid.
  v.CommitFeeCharged = in.ServiceFeePaid;

  for (uint16_t s = 0; s < in.SegmentCount; ++s) {
    // `pinned` is passed on because the segment row is read according to the commit mode; the mode
    // must come from the same intent as the id.
    ASSIGN_OR_RETURN(Found<SegmentState> seg, GetSegmentState(k, ctx, intent_id, s, pinned));
    if (!seg.found) {
      // The view keeps the segments read so far and stops at the first missing row, without
      // looking at later ones.
      if (StorageClosed(in)) break;
      return core::Fail("intent " + hex32(intent_id) + " missing segment row " + std::to_string(s));
    }
    v.SegmentRoots.push_back(hex32(seg.value.Root));
    SegmentPlanView plan;
    plan.Index = s;
    plan.Size_ = seg.value.Size;
    plan.Root = hex32(seg.value.Root);
    plan.DataShards = in.DataShards;
    plan.ParityShards = in.ParityShards;
    // The plan lists shard hashes in pinned mode alone; otherwise the list stays empty and the
    // hashes appear with the assignments.
    if (pinned) {
      for (const Hash& h : seg.value.ShardHashes) plan.ShardHashes.push_back(hex32(h));
    }
    v.Segments.push_back(std::move(plan));
    for (uint8_t p = 0; p < 6; ++p) {
      const uint32_t miner_id = seg.value.MinerIDs[p];
      // Miner id 0 marks a place without a miner. It gets no assignment, so the shard indexes of a
      // segment may have gaps.
      if (miner_id == 0) continue;
      Hash shard_hash = seg.value.ShardHashes[p];
      // Receipts are numbered through the whole intent, segment by segment. receiptView turns the
      // number back into segment and shard by division and remainder.
      const uint32_t slot = uint32_t{s} * core::kShardsPerSegment + p;
      // The bound has to be tested before the cast to 16 bits: slot 65,536 would become 0 and
      // fetch the receipt of another shard.
      if (!pinned && slot <= kMaxReceiptSlot) {
        auto r = GetReceipt(k, ctx, intent_id, static_cast<uint16_t>(slot));
        // A receipt replaces the hash from the segment row. If there is none, or it cannot be
        // read, the row's hash stays.
        if (r && r->found) shard_hash = r->value.ShardHash;
      }
      StorageAssignment a;
      a.MinerAddress = minerAddressByID(k, ctx, miner_id);
      a.MinerAddressEvm = minerAddressEvmByID(k, ctx, miner_id);
      a.SegmentIndex = s;
      a.ShardIndex = p;
      // The hash can still be unset when no receipt has replaced it, so the rendering that allows
      // for an empty one is used here, while receiptView uses plain hex32.
      a.ShardHash = hex32OrEmpty(shard_hash);
      a.ShardSize = ShardSize(seg.value.Size, in.DataShards);
      v.Assignments.push_back(std::move(a));
    }
  }

  ASSIGN_OR_RETURN(Found<CommitSummary> summary,
                   GetCommitSummary(k, ctx, intent_id, in.SegmentCount));
  // Without a summary the uploaded size and the segment count keep their defaults, which is not an
  // error.
  if (summary.found) {
    v.UploadedSize = static_cast<int64_t>(summary.value.CommittedBytes);
    v.CommittedSegments = summary.value.CoveredSegments;
  }

  // The record's count says how many tranches to expect, so a gap in them is noticed and not taken
  // for the end of the list.
  for (uint32_t t = 0; t < in.ReleaseTrancheCount; ++t) {
    ASSIGN_OR_RETURN(Found<DealReleaseTranche> tr, GetDealReleaseTranche(k, ctx, intent_id, t));
    if (!tr.found) {
      // On a closed intent the tranches are expected to be gone, although the count in the record
      // still says how many there were.
      if (StorageClosed(in)) break;
      return core::Fail("intent " + hex32(intent_id) + " missing release tranche " +
                        std::to_string(t));
    }
    DealReleaseTrancheView tv;
    tv.StartUnix = tr.value.StartUnix;
    tv.EndUnix = tr.value.EndUnix;
    tv.Total = amountOrZero(tr.value.Total);
    tv.Released = amountOrZero(tr.value.Released);
    // Shares hold miner ids, so the addresses are looked up at the time of the query and are not
    // part of the stored tranche.
    for (const DealReleaseShare& share : tr.value.Shares) {
      DealReleaseShareView sv;
      sv.MinerAddress = minerAddressByID(k, ctx, share.MinerID);
      sv.MinerAddressEvm = minerAddressEvmByID(k, ctx, share.MinerID);
      sv.Share = amountOrZero(share.Share);
      sv.Released = amountOrZero(share.Released);
      tv.Shares.push_back(std::move(sv));
    }
    v.ReleaseTranches.push_back(std::move(tv));
  }
  return v;
}

// Collects the receipts present for an intent in ascending slot order. Slots without a receipt are
// skipped, while a failed read ends the call with its error.
core::Result<std::vector<MinerReceipt>> receiptViews(const Keeper& k, chain::Context& ctx,
                                                     const Hash& intent_id, const Intent& in) {
  std::vector<MinerReceipt> out;
  // Receipt slots are 16-bit: a segment count beyond what they number has no further receipts.
  const uint32_t slots =
      std::min<uint32_t>(uint32_t{in.SegmentCount} * core::kShardsPerSegment, kMaxReceiptSlot + 1);
  // The counter is 32 bits wide because `slots` can be 65,536; a 16-bit counter would wrap to 0
  // and never reach it.
  for (uint32_t j = 0; j < slots; ++j) {
    ASSIGN_OR_RETURN(Found<Receipt> r, GetReceipt(k, ctx, intent_id, static_cast<uint16_t>(j)));
    if (!r.found) continue;
    out.push_back(receiptView(k, ctx, intent_id, in, static_cast<uint16_t>(j), r.value));
  }
  return out;
}

// Returns a plain view and no error, so the miner and the segment are filled in as far as they can
// be read. When one of them is missing, its fields stay at their defaults and the rest of the
// receipt is still shown.
MinerReceipt receiptView(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                         const Intent& in, uint16_t slot, const Receipt& receipt) {
  const bool pinned = in.CommitMode == kPinnedCommitMode;
  // The slot must have been numbered as in intentView: the quotient is the segment and the
  // remainder, further down, the shard within it.
  const uint16_t segment = static_cast<uint16_t>(slot / core::kShardsPerSegment);
  MinerReceipt v;
  v.IntentId = intentIDText(intent_id);
  auto miner = GetMiner(k, ctx, receipt.MinerID);
  // The receipt holds just the miner's id. Address, key and endpoint come from the registry as it
  // stands now, so they may differ from those at the time of the receipt.
  if (miner && miner->found) {
    v.MinerAddress = renderAddrBech32(miner->value.Address);
    v.MinerAddressEvm = renderAddrEvm(miner->value.Address);
    v.MinerPublicKey = core::HexEncode(miner->value.PublicKey);
    v.MinerEndpoint = miner->value.Endpoint;
  }
  auto seg = GetSegmentState(k, ctx, intent_id, segment, pinned);
  if (seg && seg->found) {
    v.SegmentRoot = hex32(seg->value.Root);
    // The shard size is not taken from the receipt but worked out from the segment's size, so it
    // depends on the segment row being present.
    v.ShardSize = ShardSize(seg->value.Size, in.DataShards);
  }
  v.SegmentIndex = segment;
  v.ShardIndex = static_cast<int32_t>(slot % core::kShardsPerSegment);
  v.ShardHash = hex32(receipt.ShardHash);
  v.LeafSize = static_cast<int32_t>(in.LeafSize);
  v.User = renderAddrBech32(in.Owner);
  v.UserEvm = renderAddrEvm(in.Owner);
  v.FileRoot = hex32(in.FileRoot);
  v.ExpiresAtUnix = in.ExpiresAtUnix;
  v.Version = 1;
  return v;
}

// Needs no keeper, since what it shows is in the session record or set to a constant.
UploadSessionView sessionView(const Hash& session_id, const UploadSession& s) {
  UploadSessionView v;
  v.SessionId = hex32(session_id);
  v.User = renderAddrBech32(s.Owner);
  v.UserEvm = renderAddrEvm(s.Owner);
  v.Agent = renderAddrBech32(s.Agent);
  v.AgentEvm = renderAddrEvm(s.Agent);
  v.Status = sessionStatusString(s.Status);
  v.TotalLocked = amountOrZero(s.TotalLocked);
  v.FeeRemaining = amountOrZero(s.FeeRemaining);
  v.GasBudget = amountOrZero(s.GasBudget);
  v.RefundedFee = amountOrZero(s.RefundedFee);
  v.RefundedGas = amountOrZero(s.RefundedGas);
  // The prices come from the snapshot stored in the session, not from the current parameters, so
  // the view shows the terms recorded for this session.
  const FeeSnapshot& f = s.FeeSnapshot;
  // A reference into `v`, so the assignments below fill the view directly; a copy here would be
  // lost.
  UploadSessionFeeSnapshot& fs = v.FeeSnapshot;
  fs.BaseFeePerBytePerDay = amountOrZero(f.BaseFeePerBytePerDay);
  fs.FixedFeePerIntent = amountOrZero(f.FixedFeePerIntent);
  fs.CreateIntentFeePerGib = amountOrZero(f.CreateIntentFeePerGib);
  fs.CreateIntentFeeFloor = amountOrZero(f.CreateIntentFeeFloor);
  fs.BatchCommitFee = amountOrZero(f.BatchCommitFee);
  fs.FinalizeFee = amountOrZero(f.FinalizeFee);
  fs.MinCancellationFee = amountOrZero(f.MinCancellationFee);
  fs.PermanentReserveBps = f.PermanentReserveBPS;
  fs.PermanentDurationSeconds = f.PermanentDurationSeconds;
  fs.MaxIntentDurationSeconds = f.MaxIntentDurationSeconds;
  fs.FoundationShareBps = f.FoundationShareBps;
  fs.ValidatorShareBps = f.ValidatorShareBps;
  fs.RetrievalShareBps = f.RetrievalShareBps;
  fs.CancellationFeeBps = f.CancellationFeeBps;
  fs.VoluntaryCancellationFeeBps = f.VoluntaryCancellationFeeBPS;
  v.ExpiresUnix = s.ExpiresUnix;
  v.CreatedAtUnix = s.CreatedAtUnix;
  v.ClosedAtUnix = s.ClosedAtUnix;
  v.IntentCount = s.IntentCount;
  v.OpenIntents = s.OpenIntents;
  v.PlannedIntents = s.PlannedIntents;
  v.GasAccount = renderAddrBech32(s.GasAccount);
  v.GasAccountEvm = renderAddrEvm(s.GasAccount);
  // These two are set to zero for every session, whatever its budgets were; the real amounts are
  // in TotalLocked and GasBudget.
  v.ClientRefFeeBudget = core::BigInt(0);
  v.ClientRefGasBudget = core::BigInt(0);
  return v;
}

// The raw counterpart of intentView: ids and the owner are given as bytes and the statuses as
// stored numbers, and no further rows are read, so it cannot fail on a missing segment or tranche.
IntentInfoView intentInfoView(const Intent& in) {
  IntentInfoView v;
  v.Owner = Copy(in.Owner);
  v.FileRoot = Copy(in.FileRoot);
  v.FileName = in.FileName;
  v.FileSize = in.FileSize;
  v.Status = in.Status;
  v.StorageStatus = in.StorageStatus;
  v.AccessStatus = in.AccessStatus;
  v.AccessReason = in.AccessReason;
  v.ExpiresAtUnix = in.ExpiresAtUnix;
  v.DeadlineUnix = in.DeadlineUnix;
  // The bytes stay empty without a collection, so a reader can tell that case from a real id.
  if (in.HasCollection) v.CollectionId = Copy(in.CollectionID);
  v.LockedFee = amountOrZero(in.LockedFee);
  v.PaidFee = amountOrZero(in.PaidFee);
  v.AutoFinalize = in.AutoFinalize;
  v.ReadyAtUnix = in.ReadyAtUnix;
  v.FinalizedAtHeight = in.FinalizedAtHeight;
  return v;
}

// Carries the stored counters and flags over unchanged. Nothing is recomputed from the bitmap, so
// the view is as current as UpdatedHeight says.
CommitSummaryView commitSummaryView(const CommitSummary& s) {
  CommitSummaryView v;
  v.ReceiptBitmap = s.ReceiptBitmap;
  v.CommittedReceipts = s.CommittedReceipts;
  v.CoveredSegments = s.CoveredSegments;
  v.DiversityReadySegments = s.DiversityReadySegments;
  v.CoverageReady = s.CoverageReady;
  v.DistinctMiners = s.DistinctMiners;
  v.CommittedBytes = s.CommittedBytes;
  v.ReceiptRoot = Copy(s.ReceiptRoot);
  v.LastCommitHash = Copy(s.LastCommitHash);
  v.UpdatedHeight = s.UpdatedHeight;
  return v;
}

}  // namespace zelk::storage::keeper
