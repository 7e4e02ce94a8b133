/*
 * Creates one epoch's retrieval probes in bounded steps per block, keeping its place in a stored
 * cursor. ProcessRetrievalProbeBlock passes the open epoch and its seed to
 * AdvanceRetrievalProbeGen, which resumes or starts the cursor and repeats two kinds of step:
 * LoadNextProbeMiner picks a miner and opens a scan, ProbeOneRetrievalCandidate tries one ordinal
 * of it. ScanMinerID decides which runs next: zero asks for a miner, any other value continues
 * that miner's scan. Probes, counts and cursor share one branched context, so they reach the
 * caller's context together or not at all.
 */
#include "x/storage/keeper/assurance/probes/probe_gen.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/challenge_builder.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kRetrievalSeedTag = "ostrel/storage/retrieval-epoch-seed";

core::Error ProbeError(std::string_view format,
                       std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrInvalidProbeGenState(), format, args);
}

uint64_t First8(const core::Sha256Digest& d) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v;
}

uint32_t U32At(core::ByteView b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Clears only the position and scan fields. EpochIndex stays beside Done, which lets
// AdvanceRetrievalProbeGen return early for the rest of that epoch.
void MakeTerminal(ProbeGenState& s) {
  s.Done = true;
  s.NextMinerID = 0;
  s.ScanMinerID = 0;
  s.ScanInitialized = false;
  s.ScanLimit = 0;
  s.ScanStart = 0;
  s.ScanCursor = 0;
}

// The first miner id at or after `start_key` in the miner rows, when it lies in the pass.
core::Result<std::optional<uint32_t>> FirstMinerFrom(const Keeper& k, chain::Context& ctx,
                                                     const ProbeGenState& s,
                                                     const core::Bytes& start_key) {
  const core::Bytes end_key{prefix::kMinerAddress};
  chain::GasKVStore st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.Ascending(start_key, core::ByteView(end_key)));
  // Failures are held, not returned at once, so that the iterator is closed first; a bad key is
  // then reported ahead of a close error.
  std::optional<core::Error> failure;
  std::optional<uint32_t> found;
  if (it->Valid()) {
    core::ByteView key = it->Key();
    if (key.size() != kMinerKeyLen || key[0] != prefix::kMiner) {
      failure = ProbeError("miner key %s", {core::HexEncode(key)});
    } else {
      const uint32_t id = U32At(key, 1);
      if (id == 0) {
        failure = ProbeError("miner key contains reserved ID zero");
      } else if (id <= s.MinerHighWater && (s.Phase == 0 || id < s.StartMinerID)) {
        // Phase 0 accepts ids up to the high-water mark, phase 1 only ids below the start miner.
        // With start 4 the second pass takes 1, 2 and 3; meeting 4 leaves `found` empty, which
        // ends the pass without an error.
        found = id;
      }
    }
  }
  core::Status closed = it->Close();
  if (failure) return core::Fail(*failure);
  if (!closed) return core::Fail(ProbeError("miner iterator close: %s", {closed.error().Text()}));
  return found;
}

// One miner step: finds the next stored miner and opens a scan if it holds live data. Phase 0 runs
// from StartMinerID to the high-water mark, phase 1 from the lowest id to just below the start:
// with start 4 and mark 10, that is 4 to 10, then 1 to 3. A phase change happens within the call
// and costs no extra step.
core::Status LoadNextProbeMiner(const Keeper& k, chain::Context& ctx, ProbeGenState& s) {
  std::optional<uint32_t> id;
  while (true) {
    core::Bytes start;
    if (s.Phase == 0) {
      // Zero means this phase has yielded no miner yet. Below the mark, the + 1 that follows
      // cannot overflow.
      if (s.NextMinerID >= s.MinerHighWater) {
        s.Phase = 1;
        s.NextMinerID = 0;
        continue;
      }
      start = s.NextMinerID == 0 ? MinerKey(s.StartMinerID) : MinerKey(s.NextMinerID + 1);
    } else {
      start = s.NextMinerID == 0 ? MinerPrefix() : MinerKey(s.NextMinerID + 1);
    }
    ASSIGN_OR_RETURN(id, FirstMinerFrom(k, ctx, s, start));
    if (id) break;
    if (s.Phase == 0) {
      s.Phase = 1;
      s.NextMinerID = 0;
      continue;
    }
    MakeTerminal(s);
    return {};
  }
  s.NextMinerID = *id;
  ASSIGN_OR_RETURN(Found<Miner> m, GetMiner(k, ctx, *id));
  if (!m.found) return core::Fail(ProbeError("miner %d missing while scanning", {Dec(*id)}));
  if (m.value.MinerID != *id) {
    return core::Fail(ProbeError("miner key %d contains value ID %d",
                                 {Dec(*id), Dec(m.value.MinerID)}));
  }
  const Miner& miner = m.value;
  // ScanMinerID stays zero here, so the next step loads the miner after this one. The visit still
  // costs a step, which keeps a long run of idle miners within the block's budget.
  if (miner.ActiveReceipts == 0 || miner.Status != kMinerStatusActive || miner.StoredBytes == 0) {
    return {};
  }
  // probeGenSeedOrdinal takes a modulo by this bound, so zero has to be caught first.
  if (miner.ActiveNextSeq == 0) {
    return core::Fail(Wrapf(ErrActiveIndexInvariant(),
                            "miner %d has active receipts without a sequence bound", {Dec(*id)}));
  }
  s.ScanMinerID = *id;
  s.ScanInitialized = true;
  // The bound is fixed for the whole scan: ordinals at or above it are not visited, even if the
  // miner's own bound grows while the scan spans blocks.
  s.ScanLimit = miner.ActiveNextSeq;
  s.ScanStart = probeGenSeedOrdinal(s.Seed, *id, miner.ActiveNextSeq);
  s.ScanCursor = s.ScanStart;
  return {};
}

// One ordinal of the running scan; the probe made, if any.
core::Result<std::optional<Challenge>> ProbeOneRetrievalCandidate(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  ProbeGenState& s) {
  const uint32_t m = s.ScanMinerID;
  const uint64_t o = s.ScanCursor;
  // The cursor moves before anything is read, so each skip below still uses up its ordinal. With
  // limit 5 and start 3 the order is 3, 4, 0, 1, 2; after 2 the next ordinal equals the start and
  // the scan is cleared. A limit of 1 ends after its single ordinal.
  const uint64_t next = o + 1 == s.ScanLimit ? 0 : o + 1;
  if (next == s.ScanStart) {
    s.ScanMinerID = 0;
    s.ScanInitialized = false;
    s.ScanLimit = 0;
    s.ScanStart = 0;
    s.ScanCursor = 0;
  } else {
    s.ScanCursor = next;
  }
  const std::optional<Challenge> skip;
  ASSIGN_OR_RETURN(std::optional<core::Bytes> row, k.store(ctx).Get(ForwardActiveKey(m, o)));
  // Ordinals may have holes, so a missing row is a skip, while a row of the wrong size aborts the
  // call.
  if (!row) return skip;
  if (row->size() != 34) {
    return core::Fail(Wrapf(ErrActiveIndexInvariant(),
                            "active receipt index shape %d at miner %d ordinal %d",
                            {Dec(row->size()), Dec(m), Dec(o)}));
  }
  Hash intent_id{};
  std::copy_n(row->begin(), intent_id.size(), intent_id.begin());
  // The slot follows the 32-byte intent id in big-endian order: bytes 01 02 give 258.
  const uint16_t slot = static_cast<uint16_t>(((*row)[32] << 8) | (*row)[33]);
  ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, m));
  if (!miner.found) return core::Fail("miner not found");
  ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k, ctx, intent_id, slot));
  if (!receipt.found || receipt.value.MinerID != m) return skip;
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, intent_id));
  const int64_t now = ctx.BlockTime();
  const Intent& in = intent.value;
  // `intent.found` comes first because the fields of `in` mean nothing without it. An
  // ExpiresAtUnix of 0 counts as no expiry, one equal to `now` is already too late, and a miner is
  // not probed on an intent it owns.
  const bool eligible = intent.found && miner.value.Status == kMinerStatusActive &&
                        miner.value.StoredBytes > 0 && now > 0 &&
                        in.Status == kIntentStatusFinalized && in.StorageStatus == 3 &&
                        in.AccessReason == 0 && (in.ExpiresAtUnix == 0 || in.ExpiresAtUnix > now) &&
                        in.Owner != miner.value.Address;
  if (!eligible) return skip;
  ASSIGN_OR_RETURN(Found<RetrievalState> rs, GetRetrievalState(k, ctx, m));
  if (rs.value.RetrievalSuspendUntilUnix > now) return skip;
  // The stored count belongs to the epoch in RetrievalProbeEpoch, and a count left from another
  // epoch reads as 0. With a cap of 2, a count of 2 from this epoch skips the candidate; the same
  // count from an earlier epoch does not.
  const uint32_t this_epoch =
      rs.value.RetrievalProbeEpoch == s.EpochIndex ? rs.value.RetrievalEpochProbes : 0;
  if (this_epoch >= s.PerMinerCap) return skip;
  ASSIGN_OR_RETURN(Found<ShardRef> ref,
                   GetShardRef(k, ctx, m, intent_id, receipt.value.ShardHash));
  if (!ref.found) return skip;
  storage::ActiveReceipt active;
  active.IntentId = intent_id;
  active.MinerID = m;
  active.SegmentIndex = static_cast<uint16_t>(slot / core::kShardsPerSegment);
  active.ShardIndex = static_cast<uint8_t>(slot % core::kShardsPerSegment);
  active.ShardHash = receipt.value.ShardHash;
  active.CommittedHeight = receipt.value.CommittedHeight;
  active.ActiveSeq = o;
  auto probe = BuildRetrievalProbe(active, miner.value.Address, miner.value.PublicKey,
                                   in.LeafSize, ref.value.ShardSize, s.EpochIndex, s.Seed,
                                   s.DeadlineSeconds, now);
  // A probe that cannot be built is a skip, so one unusable receipt does not fail the whole call.
  if (!probe) return skip;
  ASSIGN_OR_RETURN(Found<Challenge> existing, GetChallenge(k, ctx, probe->ChallengeID));
  if (existing.found) return skip;
  RETURN_IF_ERROR(SetChallenge(k, ctx, *probe));
  RETURN_IF_ERROR(recordRetrievalProbeAssigned(k, ctx, m, s.EpochIndex));
  return std::optional<Challenge>(std::move(*probe));
}

}  // namespace

uint64_t retrievalEpochSeed(const EpochState& epoch) {
  core::Bytes data(kRetrievalSeedTag.begin(), kRetrievalSeedTag.end());
  data.insert(data.end(), epoch.EpochID.begin(), epoch.EpochID.end());
  const core::Bytes tail = KeyBytes({}).U64(epoch.Index).Time(epoch.StartedAtUnix).Bytes();
  data.insert(data.end(), tail.begin(), tail.end());
  return First8(core::Sha256(data));
}

// The result lies in 0 to limit - 1: a hash number of 23 with limit 5 gives 3.
uint64_t probeGenSeedOrdinal(uint64_t seed, uint32_t miner_id, uint64_t limit) {
  const core::Bytes input = KeyBytes({}).U64(seed).U32(miner_id);
  return First8(core::Sha256(input)) % limit;
}

core::Result<Found<ProbeGenState>> GetProbeGenState(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(ProbeGenStateKey()));
  if (!value) return Found<ProbeGenState>{};
  ASSIGN_OR_RETURN(ProbeGenState s, DecodeProbeGenState(*value));
  return Found<ProbeGenState>{std::move(s), true};
}

core::Status setProbeGenState(const Keeper& k, chain::Context& ctx, const ProbeGenState& s) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeProbeGenState(s));
  return k.store(ctx).Set(ProbeGenStateKey(), value);
}

ProbeGenState FreshProbeGenState(uint64_t epoch_index, uint64_t seed, uint32_t high_water,
                                 const Params& p) {
  ProbeGenState s;
  s.SchemaVersion = 2;
  s.EpochIndex = epoch_index;
  s.Seed = seed;
  s.MinerHighWater = high_water;
  // Target, cap and deadline are copied into the cursor, so a parameter change in mid-epoch takes
  // effect only when the next cursor is started.
  s.Target = p.RetrievalProbesPerEpoch;
  s.PerMinerCap = p.RetrievalProbesPerMinerEpoch;
  s.DeadlineSeconds = p.RetrievalProbeDeadlineSeconds;
  // Maps the seed to an id from 1 to the mark: seed 23 with mark 10 gives 4. The guard also avoids
  // a modulo by zero.
  if (high_water > 0) s.StartMinerID = static_cast<uint32_t>(seed % high_water) + 1;
  // A terminal cursor keeps its start miner: with miners registered the cursor's rules want
  // one, so clearing it would leave a cursor that cannot be saved.
  if (high_water == 0 || s.Target == 0) MakeTerminal(s);
  return s;
}

core::Result<ProbeGenState> startProbeGenState(const Keeper& k, chain::Context& ctx,
                                               uint64_t epoch_index, uint64_t seed) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  ASSIGN_OR_RETURN(std::optional<core::Bytes> mark, k.store(ctx).Get(MinerHighWaterKey()));
  uint32_t high_water = 0;
  if (mark) {
    if (mark->size() != 4) {
      return core::Fail(ProbeError("miner ID counter width %d", {Dec(mark->size())}));
    }
    high_water = U32At(*mark, 0);
  }
  return FreshProbeGenState(epoch_index, seed, high_water, p);
}

core::Result<RetrievalProbeGenResult> AdvanceRetrievalProbeGen(const Keeper& k,
                                                               chain::Context& ctx,
                                                               uint64_t epoch_index,
                                                               uint64_t seed, uint32_t budget) {
  if (epoch_index == 0) return core::Fail(ProbeError("epoch index must be positive"));
  const uint32_t limit = budget == 0 ? kDefaultProbeStepsPerBlock
                                     : std::min(budget, kMaxProbeStepsPerBlock);
  std::unique_ptr<chain::ContextBranch> branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  ASSIGN_OR_RETURN(Found<ProbeGenState> stored, GetProbeGenState(k, bctx));
  ProbeGenState s;
  // A cursor ahead of the request is an error; one from an older epoch is replaced below even if
  // unfinished, which drops the probes it had left to make.
  if (stored.found && stored.value.EpochIndex > epoch_index) {
    return core::Fail(ProbeError("cursor epoch %d is ahead of requested epoch %d",
                                 {Dec(stored.value.EpochIndex), Dec(epoch_index)}));
  }
  if (stored.found && stored.value.EpochIndex == epoch_index) {
    if (stored.value.Done) return RetrievalProbeGenResult{0, 0, true, {}};
    // A resumed cursor keeps its own seed; the `seed` argument counts only when a cursor is
    // started.
    s = std::move(stored.value);
  } else {
    ASSIGN_OR_RETURN(s, startProbeGenState(k, bctx, epoch_index, seed));
  }
  RetrievalProbeGenResult out;
  uint64_t steps = 0;
  while (steps < limit && !s.Done && s.Created < s.Target) {
    if (s.ScanMinerID != 0) {
      ASSIGN_OR_RETURN(std::optional<Challenge> probe, ProbeOneRetrievalCandidate(k, bctx, s));
      if (probe) {
        s.Created += 1;
        out.Created += 1;
        out.Challenges.push_back(std::move(*probe));
      }
    } else {
      RETURN_IF_ERROR(LoadNextProbeMiner(k, bctx, s));
    }
    ++steps;
  }
  // Reaching the target ends the epoch even with miners left to visit, so a position in mid-scan
  // is cleared before the cursor is saved.
  if (s.Created >= s.Target) MakeTerminal(s);
  out.Done = s.Done;
  out.Examined = steps;
  if (steps > std::numeric_limits<uint64_t>::max() - s.Examined) {
    return core::Fail(ProbeError("examined counter overflow"));
  }
  s.Examined += steps;
  // The cursor must be saved before the branch is written: if saving fails, the probes are dropped
  // with it and a later call starts again from the old position.
  RETURN_IF_ERROR(setProbeGenState(k, bctx, s));
  branch->Write();
  return out;
}

core::Result<RetrievalProbeGenResult> ProcessRetrievalProbeBlock(const Keeper& k,
                                                                 chain::Context& ctx) {
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<EpochState> epoch, economics->GetEpochState(ctx));
  // Done stays false here, so this result does not claim that an epoch's generation is finished.
  if (!epoch.found) return RetrievalProbeGenResult{};
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  return AdvanceRetrievalProbeGen(k, ctx, epoch.value.Index, retrievalEpochSeed(epoch.value),
                                  p.RetrievalProbeBudgetPerBlock);
}

}  // namespace zelk::storage::keeper
