/*
 * Turns a message of signed shard receipts into committed slots in three stages. Message and
 * intent checks come first, then CheckRows compares each row with stored state and fills a
 * CheckedBatch, and CheckSignatures uses that batch to verify one digest per miner. Only then are
 * the new slots committed on a branched context, flushed and written through. A batch that brings
 * nothing new skips the commit stage but still emits the event and answers with the current
 * totals.
 */
#include "x/storage/keeper/upload/commits/batch_commit.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/commit_slot.h"
#include "x/storage/keeper/upload/commits/commit_work.h"
#include "x/storage/keeper/upload/commits/miner_batch_signature.h"
#include "x/storage/keeper/upload/commits/receipt_slots.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/commit_summary_hash.h"
#include "x/storage/types/rules/receipt_batch.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint8_t kMinerActive = 1;

// One accepted row, ready to commit. The receipt's EvidenceHash stays unset until the signature
// stage has produced the miner's digest.
struct ReceiptPlan {
  uint16_t slot = 0;
  Receipt receipt;
  uint64_t size = 0;
  bool is_new = false;
};

// What the checks of the whole batch leave for the commits.
struct CheckedBatch {
  Intent intent;
  CommitSummary summary;
  std::vector<ReceiptPlan> plans;
  // CheckRows gives each miner in `rows` an entry here too, which lets CheckSignatures use at()
  // for the address.
  std::map<uint32_t, Miner> miners;
  // Holds repeated rows as well as new ones, since a miner's digest covers all its rows in the
  // message.
  std::map<uint32_t, std::vector<ReceiptRow>> rows;
  // Always a subset of the keys of `rows`; these miners alone enter the new commit hash.
  std::set<uint32_t> miners_with_new;
};

// "<what>: found=<flag> err=<cause>", wrapping the cause when there is one.
core::Error FoundErr(std::string what, bool found, const core::Error* err) {
  std::string text = what + ": found=" + (found ? "true" : "false") + " err=" + VerbW(err);
  if (err == nullptr) return core::Error::New(std::move(text));
  return core::Error::WrapText(std::move(text), *err);
}

// The same numbers as pending, committing and uploaded in commit_slot.cc. Uploaded stays open
// because a segment counts as covered before all its shards have arrived; finalized (5) is
// refused.
bool AcceptsCommits(uint8_t status) { return status == 1 || status == 2 || status == 4; }

// Stops at the first bad row and writes nothing to the store, so `b` may be left half filled on
// failure and must then be dropped. On success each row has one plan, in message order.
core::Status CheckRows(const Keeper& k, chain::Context& ctx, const MsgBatchCommit& msg,
                       const Hash& intent_id, CheckedBatch& b) {
  std::set<uint16_t> seen;
  std::map<uint16_t, SegmentState> segments;  // each read once
  b.plans.reserve(msg.Receipts.size());
  const bool pinned = b.intent.CommitMode == kCommitModePinned;
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  for (const ShardCommit& r : msg.Receipts) {
    // Both range checks must precede the narrowing casts below: a segment index of 65536 would
    // become 0 and pass for a real segment.
    if (r.SegmentIndex >= b.intent.SegmentCount) {
      return core::Fail(Errorf("segment %d outside intent", {Dec(r.SegmentIndex)}));
    }
    if (r.ShardIndex >= kShardsPerSegment) {
      return core::Fail(Errorf("shard %d outside segment", {Dec(r.ShardIndex)}));
    }
    const auto segment = static_cast<uint16_t>(r.SegmentIndex);
    const auto shard = static_cast<uint8_t>(r.ShardIndex);
    // Slots number the shards of the whole intent: with six shards per segment, segment 2 shard 3
    // is slot 2 * 6 + 3 = 15.
    const auto slot = static_cast<uint16_t>(segment * kShardsPerSegment + shard);
    // Refused even when the two rows are identical. Held receipts are looked up in the store,
    // where neither row is written yet, so both would count as new.
    if (!seen.insert(slot).second) {
      return core::Fail(Errorf("duplicate receipt slot %d", {Dec(slot)}));
    }
    auto cached = segments.find(segment);
    if (cached == segments.end()) {
      auto seg = GetSegmentState(k, ctx, intent_id, segment, pinned);
      if (!seg || !seg->found) {
        return core::Fail(FoundErr("segment " + Dec(segment), seg && seg->found,
                                   seg ? nullptr : &seg.error()));
      }
      cached = segments.emplace(segment, std::move(seg->value)).first;
    }
    const SegmentState& state = cached->second;
    if (state.MinerIDs[shard] != r.MinerId) {
      return core::Fail(
          Errorf("miner %d is not assigned slot %d", {Dec(r.MinerId), Dec(slot)}));
    }
    ASSIGN_OR_RETURN(Hash shard_hash, Hash32(r.ShardHash, "shard_hash"));
    if (shard_hash != state.ShardHashes[shard]) {
      return core::Fail(
          Errorf("slot %d shard hash does not match the pinned plan", {Dec(slot)}));
    }
    const uint64_t size = segmentShardSize(b.intent, segment);
    if (size == 0) return core::Fail(Errorf("slot %d has invalid shard size", {Dec(slot)}));
    // The registry is asked once per miner, and the active check runs with that first load; later
    // rows of the same miner reuse the record.
    if (!b.miners.contains(r.MinerId)) {
      auto miner = registry->GetMiner(ctx, r.MinerId);
      if (!miner || !miner->found) {
        return core::Fail(FoundErr("miner " + Dec(r.MinerId),
                                   miner && miner->found, miner ? nullptr : &miner.error()));
      }
      if (miner->value.Status != kMinerActive) {
        return core::Fail(Errorf("miner %d is not active", {Dec(r.MinerId)}));
      }
      b.miners.emplace(r.MinerId, miner->value);
    }
    ASSIGN_OR_RETURN(auto held, GetReceipt(k, ctx, intent_id, slot));
    ReceiptPlan plan;
    plan.slot = slot;
    plan.size = size;
    plan.receipt.MinerID = r.MinerId;
    plan.receipt.ShardHash = shard_hash;
    plan.receipt.CommittedHeight = static_cast<uint64_t>(ctx.BlockHeight());
    if (held.found) {
      // Only miner and hash are compared. A repeat arrives at another height and possibly in
      // another batch, so its CommittedHeight and EvidenceHash may differ from the held receipt
      // without being a conflict.
      if (held.value.MinerID != r.MinerId || held.value.ShardHash != shard_hash) {
        return core::Fail(Errorf("slot %d already holds different content", {Dec(slot)}));
      }
    } else {
      plan.is_new = true;
      b.miners_with_new.insert(r.MinerId);
    }
    b.rows[r.MinerId].push_back({segment, shard, shard_hash});
    b.plans.push_back(plan);
  }
  return {};
}

// Every miner with rows signed them; gives each miner's batch digest.
core::Result<std::map<uint32_t, Hash>> CheckSignatures(const chain::Context& ctx,
                                                       const MsgBatchCommit& msg,
                                                       const Hash& intent_id,
                                                       const CheckedBatch& b) {
  // The views point into `msg`, so they are valid only while the message lives.
  std::map<uint32_t, core::ByteView> sigs;
  for (const MinerBatchSig& s : msg.Signatures) {
    if (sigs.contains(s.MinerId)) {
      return core::Fail(Errorf("duplicate signature for miner %d", {Dec(s.MinerId)}));
    }
    // This loop rejects signatures without rows, the next one rejects rows without a signature.
    // Together they make the two sets of miners equal.
    if (!b.rows.contains(s.MinerId)) {
      return core::Fail(Errorf("signature for miner %d has no receipts", {Dec(s.MinerId)}));
    }
    sigs.emplace(s.MinerId, s.Signature);
  }
  std::map<uint32_t, Hash> digests;
  for (const auto& [miner_id, rows] : b.rows) {
    auto sig = sigs.find(miner_id);
    // A signature that is present but has no bytes counts as missing.
    if (sig == sigs.end() || sig->second.empty()) {
      return core::Fail(Errorf("missing signature for miner %d", {Dec(miner_id)}));
    }
    // The chain id, miner id, precompile address and intent id go into the digest along with the
    // rows, so it has to be computed separately for each miner.
    ASSIGN_OR_RETURN(Hash digest, BatchHash(ctx.ChainId(), miner_id, rows,
                                            kStoragePrecompileAddress, intent_id));
    auto verified = verifyMinerBatchSignature(sig->second, digest, b.miners.at(miner_id).Address);
    if (!verified) {
      return core::Fail(core::Error::Wrap(Errorf("miner %d", {Dec(miner_id)}).Text(),
                                          verified.error()));
    }
    digests.emplace(miner_id, digest);
  }
  return digests;
}

}  // namespace

core::Result<MsgBatchCommitResponse> BatchCommitStorage(const Keeper& k, chain::Context& ctx,
                                                        const MsgBatchCommit& msg) {
  auto signer = encoding::AccountBytesFromBech32(msg.Signer);
  if (!signer) return core::Fail(core::Error::Wrap("invalid signer", signer.error()));
  ASSIGN_OR_RETURN(Hash intent_id, Hash32(msg.IntentId, "intent_id"));
  CheckedBatch b;
  {
    ASSIGN_OR_RETURN(auto found, GetIntent(k, ctx, intent_id));
    if (!found.found) {
      return core::Fail(Errorf("intent %s not found", {core::HexEncode(intent_id)}));
    }
    b.intent = found.value;
  }
  const Intent& in = b.intent;
  // The sizes are compared first because this form of std::equal reads as many owner bytes as the
  // signer has.
  if (signer->size() != in.Owner.size() ||
      !std::equal(signer->begin(), signer->end(), in.Owner.begin())) {
    return core::Fail("intent owner mismatch");
  }
  if (!AcceptsCommits(in.Status)) {
    return core::Fail(Errorf("intent status %d does not accept commits", {Dec(in.Status)}));
  }
  if (in.CommitMode != kCommitModePinned) {
    return core::Fail("legacy-proof commits are not enabled in this binary");
  }
  // A deadline of 0 means none. A block time equal to the deadline is already too late.
  if (in.DeadlineUnix > 0 && ctx.BlockTime() >= in.DeadlineUnix) {
    return core::Fail("intent upload deadline expired");
  }
  if (msg.Receipts.empty() || msg.Receipts.size() > kMaxBatchReceipts) {
    return core::Fail(Errorf("receipt count %d outside 1..%d",
                             {Dec(msg.Receipts.size()), Dec(kMaxBatchReceipts)}));
  }
  {
    auto summary = GetCommitSummary(k, ctx, intent_id, in.SegmentCount);
    // A failed read and an absent record both end here; only the failed read has a cause to wrap.
    if (!summary || !summary->found) {
      return core::Fail(FoundErr("commit summary", summary && summary->found,
                                 summary ? nullptr : &summary.error()));
    }
    b.summary = summary->value;
  }
  RETURN_IF_ERROR(CheckRows(k, ctx, msg, intent_id, b));
  ASSIGN_OR_RETURN(auto digests, CheckSignatures(ctx, msg, intent_id, b));

  // A batch of repeats alone keeps the stored hash. Otherwise the hash covers the miners with new
  // receipts: if miner 1 only repeats rows and miner 2 adds one, both must sign but only miner 2's
  // digest goes in.
  Hash commit_hash = b.summary.LastCommitHash;
  if (!b.miners_with_new.empty()) {
    std::map<uint32_t, Hash> new_digests;
    for (uint32_t m : b.miners_with_new) new_digests.emplace(m, digests.at(m));
    commit_hash =
        LastCommitHash(intent_id, static_cast<uint16_t>(new_digests.size()), new_digests);
  }
  const auto new_receipts = static_cast<uint32_t>(
      std::count_if(b.plans.begin(), b.plans.end(), [](const ReceiptPlan& p) { return p.is_new; }));
  const uint16_t covered_before = b.summary.CoveredSegments;
  // Rows may come in any order; sorting makes the commit sequence depend on the slots alone.
  std::sort(b.plans.begin(), b.plans.end(),
            [](const ReceiptPlan& x, const ReceiptPlan& y) { return x.slot < y.slot; });
  // The slots commit in order against one working set of the intent's records, written back
  // once; the whole batch is one branch, so a failing slot leaves nothing of it.
  CommitSummary s = b.summary;
  if (new_receipts > 0) {
    auto branch = k.cacheContext(ctx);
    chain::Context& bctx = branch->Ctx();
    ASSIGN_OR_RETURN(CommitWork work, LoadCommitWork(k, bctx, intent_id));
    for (ReceiptPlan& p : b.plans) {
      if (!p.is_new) continue;
      // The digest covers all of a miner's rows, so it could not be filled in while CheckRows was
      // still collecting them.
      p.receipt.EvidenceHash = digests.at(p.receipt.MinerID);
      ASSIGN_OR_RETURN(bool committed, CommitSlot(k, bctx, work, p.slot, p.receipt, p.size,
                                                  commit_hash));
      (void)committed;
    }
    // Also keeps the unsigned subtraction for newly_covered from wrapping.
    if (work.summary.CoveredSegments < covered_before) {
      return core::Fail(Errorf("commit summary covered segments regressed from %d to %d",
                               {Dec(covered_before), Dec(work.summary.CoveredSegments)}));
    }
    // The flush has to come before Write: it puts the working set into the branch, and Write
    // passes the branch on to `ctx`. Returning earlier leaves the branch unwritten.
    RETURN_IF_ERROR(FlushCommitWork(k, bctx, work));
    branch->Write();
    s = std::move(work.summary);
  }
  // Without new receipts `s` is still the summary read at the start, so this is 0. If coverage
  // goes from 3 to 5 segments it is 2.
  const uint32_t newly_covered = uint32_t{s.CoveredSegments} - covered_before;
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_batch_commit", {}}
                              .Add("intent_id", core::HexEncode(intent_id))
                              .Add("owner", msg.Signer)
                              .Add("receipts", Dec(new_receipts))
                              .Add("new_receipts", Dec(new_receipts))
                              .Add("newly_covered_segments", Dec(newly_covered))
                              .Add("committed_receipts", Dec(s.CommittedReceipts)));
  MsgBatchCommitResponse resp;
  resp.CommittedReceipts = s.CommittedReceipts;
  resp.CommittedBytes = s.CommittedBytes;
  resp.ReceiptRoot.assign(s.ReceiptRoot.begin(), s.ReceiptRoot.end());
  resp.NewReceipts = new_receipts;
  resp.NewlyCoveredSegments = newly_covered;
  return resp;
}

}  // namespace zelk::storage::keeper
