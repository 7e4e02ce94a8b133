/*
 * Keeps a retrieval record per miner in the keeper's store and moves its counters as probes are
 * assigned, answered or missed. The three recording functions share one path: load the stored
 * record or a fresh one, change it in memory, and write it back whole through the setter.
 * Assignment and a counted miss both open the window when its start epoch is still 0, while a
 * success leaves the window alone. A miss is first weighed against the current miner, intent and
 * receipt, and reaches the record when no reason excuses it.
 */
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"

#include <limits>
#include <optional>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Compares a with the room left above b, since kMaxU64 - b cannot wrap while a + b can. With a =
// kMaxU64 and b = 1 the result stays kMaxU64.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

// The stored record, or the fresh one.
core::Result<RetrievalState> StateOrFresh(const Keeper& k, chain::Context& ctx,
                                          uint32_t miner_id) {
  ASSIGN_OR_RETURN(Found<RetrievalState> s, GetRetrievalState(k, ctx, miner_id));
  if (s.found) return std::move(s.value);
  // The fresh record is not stored here; it reaches the store when the caller saves it.
  RetrievalState fresh;
  fresh.SchemaVersion = 2;
  fresh.MinerID = miner_id;
  return fresh;
}

}  // namespace

core::Result<Found<RetrievalState>> GetRetrievalState(const Keeper& k, chain::Context& ctx,
                                                      uint32_t miner_id) {
  if (miner_id == 0) return core::Fail(ErrMinerRecordInvalid());
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value,
                   k.store(ctx).Get(RetrievalStateKey(miner_id)));
  if (!value) return Found<RetrievalState>{};
  ASSIGN_OR_RETURN(RetrievalState s, DecodeRetrievalState(*value));
  // The id is held in both the key and the value. A disagreement is an error, so that one miner's
  // counters are not read, and later written back, as another's.
  if (s.MinerID != miner_id) {
    return core::Fail(Wrapf(ErrMinerRecordInvalid(),
                            "retrieval miner ID %d does not match key %d",
                            {Dec(s.MinerID), Dec(miner_id)}));
  }
  return Found<RetrievalState>{std::move(s), true};
}

core::Status SetRetrievalState(const Keeper& k, chain::Context& ctx, const RetrievalState& s) {
  if (s.MinerID == 0) return core::Fail(ErrMinerRecordInvalid());
  // Encoding comes before the write, so a record the encoder refuses leaves the stored one as it
  // was.
  ASSIGN_OR_RETURN(core::Bytes value, EncodeRetrievalState(s));
  return k.store(ctx).Set(RetrievalStateKey(s.MinerID), value);
}

core::Status recordRetrievalProbeAssigned(const Keeper& k, chain::Context& ctx,
                                          uint32_t miner_id, uint64_t epoch_index) {
  if (miner_id == 0) return core::Fail(ErrMinerRecordInvalid());
  ASSIGN_OR_RETURN(RetrievalState s, StateOrFresh(k, ctx, miner_id));
  // A start epoch of 0 stands for no open window. Once set it stays through later assignments, so
  // the window's age is measured from its first probe.
  if (s.RetrievalJudgeEpoch == 0) s.RetrievalJudgeEpoch = epoch_index;
  // The per-epoch count restarts before the overflow test below, so a count filled in an earlier
  // epoch does not block a new one. The window count runs on across epochs.
  if (s.RetrievalProbeEpoch != epoch_index) {
    s.RetrievalProbeEpoch = epoch_index;
    s.RetrievalEpochProbes = 0;
  }
  // Both counters are tested before either moves, and a full one fails the call with nothing
  // stored. The success totals saturate instead.
  if (s.RetrievalWindowAssigned == kMaxU64 ||
      s.RetrievalEpochProbes == std::numeric_limits<uint32_t>::max()) {
    return core::Fail("retrieval probe counter overflow");
  }
  s.RetrievalWindowAssigned += 1;
  s.RetrievalEpochProbes += 1;
  return SetRetrievalState(k, ctx, s);
}

// For a shard of 10 bytes and leaves of 4, indexes 0, 1 and 2 cover 4, 4 and 2 bytes; index 3
// would start at 12 and covers 0. The test of start comes before the subtraction, which would
// otherwise wrap.
uint64_t LeafBytesCovered(uint64_t shard_size, uint32_t leaf_size, uint32_t index) {
  if (leaf_size == 0) return 0;
  const uint64_t start = uint64_t{index} * leaf_size;  // below 2^64: both fit 32 bits
  if (start >= shard_size) return 0;
  const uint64_t rest = shard_size - start;
  return rest < leaf_size ? rest : leaf_size;
}

core::Status recordRetrievalProbeSuccess(const Keeper& k, chain::Context& ctx,
                                         const Challenge& probe) {
  ASSIGN_OR_RETURN(RetrievalState s, StateOrFresh(k, ctx, probe.MinerID));
  s.RetrievalProbeSuccess = SaturatingAdd(s.RetrievalProbeSuccess, 1);
  // An index listed twice adds its bytes twice; one past the end of the shard adds nothing.
  for (uint32_t index : probe.LeafIndices) {
    s.RetrievalProbeBytes = SaturatingAdd(
        s.RetrievalProbeBytes, LeafBytesCovered(probe.ShardSize, probe.LeafSize, index));
  }
  return SetRetrievalState(k, ctx, s);
}

std::string_view retrievalProbeVoidReason(bool intent_found, bool receipt_found, int64_t now,
                                          const Challenge& probe, const Miner& miner,
                                          const RetrievalState& state, const Intent& intent,
                                          const Receipt& receipt) {
  if (miner.Status != kMinerStatusActive) return "miner_not_active";
  if (miner.ConsecutiveFailures > 0) return "storage_outage";
  // One accepted storage proof or one answered retrieval probe is enough to pass this test.
  if (miner.ProofSuccess == 0 && state.RetrievalProbeSuccess == 0) return "never_proven";
  // An expiry of 0 means none, and an intent whose expiry equals now has already expired. The
  // found flag is tested first, so the fields of an absent intent do not decide.
  if (!intent_found || intent.Status != kIntentStatusFinalized || intent.StorageStatus != 3 ||
      (intent.ExpiresAtUnix > 0 && intent.ExpiresAtUnix <= now)) {
    return "intent_not_active";
  }
  if (!receipt_found) return "receipt_missing";
  if (receipt.MinerID != probe.MinerID) return "receipt_reassigned";
  if (receipt.ShardHash != probe.ShardHash) return "receipt_replaced";
  return {};
}

// Does all its reads before its one write, so a failed read leaves the record unchanged. A missing
// miner is an error, but a missing intent or receipt is passed on as a found flag and turns into a
// void reason.
core::Result<bool> recordRetrievalProbeMiss(const Keeper& k, chain::Context& ctx,
                                            const Challenge& probe) {
  ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, probe.MinerID));
  if (!miner.found) return core::Fail(ErrMinerNotFound());
  ASSIGN_OR_RETURN(RetrievalState s, StateOrFresh(k, ctx, probe.MinerID));
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, probe.IntentID));
  const uint16_t slot =
      static_cast<uint16_t>(probe.SegmentIndex * core::kShardsPerSegment + probe.ShardIndex);
  ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k, ctx, probe.IntentID, slot));
  const std::string_view reason =
      retrievalProbeVoidReason(intent.found, receipt.found, ctx.BlockTime(), probe, miner.value,
                               s, intent.value, receipt.value);
  if (!reason.empty()) {
    ctx.EventManager().Emit(chain::Event{"ostrel.storage_retrieval_probe_void", {}}
                                .Add("challenge_id", core::HexEncode(probe.ChallengeID))
                                .Add("miner_id", Dec(probe.MinerID))
                                .Add("reason", std::string(reason)));
    return false;
  }
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<EpochState> epoch, economics->GetEpochState(ctx));
  // With no epoch state the start stays 0, so the window is still unopened and a later probe can
  // open it.
  if (s.RetrievalJudgeEpoch == 0) s.RetrievalJudgeEpoch = epoch.found ? epoch.value.Index : 0;
  s.RetrievalWindowMissed = SaturatingAdd(s.RetrievalWindowMissed, 1);
  // Saved before the event is emitted, so the count in the event is the one in the store.
  RETURN_IF_ERROR(SetRetrievalState(k, ctx, s));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_retrieval_probe_missed", {}}
                              .Add("challenge_id", core::HexEncode(probe.ChallengeID))
                              .Add("miner_id", Dec(probe.MinerID))
                              .Add("window_missed", Dec(s.RetrievalWindowMissed)));
  return true;
}

}  // namespace zelk::storage::keeper
