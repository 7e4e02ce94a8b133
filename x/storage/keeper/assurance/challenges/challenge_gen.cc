/*
 * Creates an epoch's storage challenges over as many blocks as needed, with a limit on the work
 * per block. Each call loads the saved progress, or freezes the epoch's inputs on the first one,
 * and lets a run advance it in a branch. Weighted draws come first, then a rotation over the least
 * recently challenged miners, then draws that fill what is still lacking, until a terminal phase.
 * When a limit is hit the cursors stay in the state, which is saved and committed together with
 * the challenges, so the next block continues at the same point.
 */
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_build.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/miner_weights.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/challenge_seed.h"

namespace zelk::storage::keeper {

namespace {

// Goes first into the hash of the epoch seed; a changed tag changes the seeds and with them the
// draws.
constexpr std::string_view kEpochSeedTag = "ostrel/storage/storage-epoch-seed";
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

core::Error GenError(std::string_view format, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrInvalidChallengeGenState(), format, args);
}

// How a draw ended in this block.
enum class DrawEnd { kNoProgress, kChallenge, kNoChallenge };

// One call's walk over the state, inside the call's branch.
class GenRun {
 public:
  // `s` is held by reference and changed in place, so the caller saves the result. Only the
  // capacity rate frozen at the epoch's start is put into the weight parameters; a later parameter
  // change does not alter weights within the epoch.
  GenRun(const Keeper& k, chain::Context& ctx, ChallengeGenState& s, int units)
      : k_(k), ctx_(ctx), s_(s), units_(units) {
    weight_params_.RewardCapacityBytesPerOst = s.RewardCapacityBytesPerOst;
  }

  // Goes on until the terminal phase or until a step reports that a block limit is spent. Both end
  // without an error; the caller tells them apart by Phase.
  core::Status Run() {
    // Has to come first: the thresholds below are taken modulo RosterWeight.
    if (s_.RosterWeight == 0) {
      Finish(kGenTerminalNoCandidates);
      return {};
    }
    while (s_.Phase != kGenPhaseTerminal) {
      // Tested before each step, so no phase creates more than EpochChallenges, and a target of 0
      // finishes at once.
      if (s_.Created() >= s_.EpochChallenges) {
        Finish(kGenTerminalTargetReached);
        break;
      }
      if (s_.Phase == kGenPhaseWeighted) {
        const uint32_t weighted_slots = s_.EpochChallenges - s_.RotationSlots;
        // Computed from saved state only, so a draw interrupted by a block limit continues with
        // the same threshold.
        const uint64_t threshold =
            mixChallengeSeed(s_.EpochSeed, s_.WeightedSlot, "miner") % s_.RosterWeight;
        ASSIGN_OR_RETURN(DrawEnd end, Draw(threshold, false));
        if (end == DrawEnd::kNoProgress) break;
        // The slot moves on even when the draw made no challenge; the fill phase can make up for
        // it.
        s_.WeightedSlot += 1;
        if (s_.WeightedSlot >= weighted_slots) {
          ClearRotation();
          s_.Phase = kGenPhaseRotation;
          s_.ScanningRotation = true;
        }
      } else if (s_.Phase == kGenPhaseRotation) {
        ASSIGN_OR_RETURN(bool progress, RotationStep());
        if (!progress) break;
      } else if (s_.Phase == kGenPhaseFill) {
        // Keyed by the number created, so each success leads to a new threshold. A draw without a
        // challenge would only repeat itself, which is why it ends the run.
        const uint64_t threshold =
            mixChallengeSeed(s_.EpochSeed, s_.Created(), "fill") % s_.RosterWeight;
        ASSIGN_OR_RETURN(DrawEnd end, Draw(threshold, true));
        if (end == DrawEnd::kNoProgress) break;
        if (end == DrawEnd::kNoChallenge) Finish(kGenTerminalCandidatesSpent);
      } else {
        return core::Fail(GenError("unknown phase %d", {Dec(s_.Phase)}));
      }
    }
    return {};
  }

 private:
  struct Batch {
    std::vector<Miner> miners;
    bool end = false;  // the batch reaches the high-water mark
  };

  // The miners after `after` up to the frozen high-water mark, at most the remaining units.
  core::Result<Batch> Collect(uint32_t after) {
    Batch b;
    const uint32_t high = s_.MinerHighWater;
    // Spent units also report `end`, which would cut the scan short; RotationStep therefore
    // returns before calling here with none left.
    if (units_ <= 0 || high == 0 || after >= high) {
      b.end = true;
      return b;
    }
    // With 50 units, a high-water mark of 120 and `after` at 100, the count is min(50, 20) = 20:
    // ids 101 to 120, and `end` is true.
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(units_), high - after);
    b.miners.reserve(count);
    for (uint32_t id = after + 1; id <= after + count; ++id) {
      auto m = GetMiner(k_, ctx_, id);
      if (!m) return core::Fail(GenError("miner %d: %s", {Dec(id), m.error().Text()}));
      // Ids 1 to the high-water mark must all have a record; a gap is an error and not a skipped
      // miner.
      if (!m->found) {
        return core::Fail(GenError("miner %d missing inside frozen high-water %d",
                                   {Dec(id), Dec(high)}));
      }
      b.miners.push_back(std::move(m->value));
    }
    b.end = after + count == high;
    return b;
  }

  uint64_t Weight(const Miner& m) const { return auditCandidateWeight(m, weight_params_); }

  bool Picked(uint32_t id) const {
    return std::find(s_.Picked.begin(), s_.Picked.end(), id) != s_.Picked.end();
  }
  // Keeps Picked free of duplicates, as weighted draws can hit the same miner again.
  void Pick(uint32_t id) {
    if (!Picked(id)) s_.Picked.push_back(id);
  }

  // One build attempt for `miner_id` at `slot`; whether it created a challenge.
  core::Result<bool> Build(uint32_t miner_id, uint64_t slot) {
    // Counted before the attempt, so attempts that create nothing use up the block's build limit
    // as well.
    ++builds_;
    ASSIGN_OR_RETURN(ChallengeBuild b, generateChallenge(k_, ctx_, miner_id, s_.EpochSeed, slot,
                                                         s_.ProofDeadlineSeconds));
    if (b.probes > kMaxU64 - s_.ReceiptProbes) {
      return core::Fail(GenError("receipt probe counter overflow"));
    }
    s_.ReceiptProbes += b.probes;
    return !b.challenges.empty();
  }

  // Resets what belongs to a single draw. A draw stopped by a limit must not come here, or it
  // would start over in the next block.
  void ClearDraw() {
    s_.DrawCursor = 0;
    s_.CumulativeWeight = 0;
    s_.Probing = false;
    s_.Anchor = 0;
    s_.Wrapped = false;
  }
  void ClearRotation() {
    s_.ScanningRotation = false;
    s_.RotationCursor = 0;
    s_.RotationHead.clear();
    s_.RotationHeadPos = 0;
  }
  // The shortfall is taken from the rotation's own count: 3 slots with 1 rotated leave 2,
  // whichever phase ended the run.
  void Finish(uint8_t reason) {
    ClearDraw();
    ClearRotation();
    s_.Phase = kGenPhaseTerminal;
    s_.TerminalReason = reason;
    s_.RotationShortfall = s_.RotationSlots - s_.Rotated;
  }
  void ToFill() {
    ClearDraw();
    ClearRotation();
    s_.Phase = kGenPhaseFill;
  }
  DrawEnd EndDraw(DrawEnd end) {
    ClearDraw();
    return end;
  }

  // The audit weight of miner `id` for a draw: a record this block already read is not read
  // again (a build writes only its miner's challenge count and time, which weigh nothing), so
  // each draw need not walk the roster's start afresh. None once the block's units are spent.
  core::Result<std::optional<uint64_t>> DrawWeight(uint32_t id) {
    if (auto seen = weights_.find(id); seen != weights_.end()) return seen->second;
    if (units_ <= 0) return std::optional<uint64_t>();
    auto m = GetMiner(k_, ctx_, id);
    if (!m) return core::Fail(GenError("miner %d: %s", {Dec(id), m.error().Text()}));
    if (!m->found) {
      return core::Fail(GenError("miner %d missing inside frozen high-water %d",
                                 {Dec(id), Dec(s_.MinerHighWater)}));
    }
    // Only a read from the store costs a unit; a weight found in the cache is free.
    --units_;
    const uint64_t w = Weight(m->value);
    weights_.emplace(id, w);
    return w;
  }

  // Walks the ids upward, adding weights until the sum passes the threshold, then tries that miner
  // and, if it yields nothing, the following ones around the roster. With weights 5, 0, 10 and
  // threshold 7, the sums are 5 and 15, so miner 3 is the anchor; if its build fails, the walk
  // wraps, tries miner 1, skips miner 2 and ends at 3 with no challenge.
  core::Result<DrawEnd> Draw(uint64_t threshold, bool fill) {
    const uint32_t high = s_.MinerHighWater;
    while (true) {
      // Tested before the cursor moves, so the next block looks at the miner that was due.
      if (builds_ >= kChallengeGenBuildsPerBlock || examined_ >= kChallengeGenExaminedPerBlock) {
        return DrawEnd::kNoProgress;
      }
      if (high == 0 || s_.DrawCursor >= high) {
        // Either the sum never passed the threshold, or the second pass is over as well.
        if (!s_.Probing || s_.Wrapped) return EndDraw(DrawEnd::kNoChallenge);
        s_.DrawCursor = 0;
        s_.Wrapped = true;
        continue;
      }
      const uint32_t id = s_.DrawCursor + 1;
      ASSIGN_OR_RETURN(std::optional<uint64_t> weight, DrawWeight(id));
      if (!weight) return DrawEnd::kNoProgress;
      ++examined_;
      s_.Examined += 1;
      s_.DrawCursor = id;
      const uint64_t w = *weight;
      if (w == 0) continue;
      if (s_.Probing) {
        if (s_.Wrapped && id == s_.Anchor) return EndDraw(DrawEnd::kNoChallenge);
      } else {
        s_.CumulativeWeight =
            s_.CumulativeWeight > kMaxU64 - w ? kMaxU64 : s_.CumulativeWeight + w;
        // Each miner owns a half-open range: with a first weight of 5, thresholds 0 to 4 select it
        // and 5 belongs to the next. The sum above saturates instead of wrapping, so it never
        // falls.
        if (threshold >= s_.CumulativeWeight) continue;
        s_.Probing = true;
        s_.Anchor = id;
      }
      const uint64_t slot = fill ? s_.Created() : s_.WeightedSlot;
      ASSIGN_OR_RETURN(bool created, Build(id, slot));
      if (created) {
        Pick(id);
        if (fill) {
          s_.FillCreated += 1;
        } else {
          s_.WeightedCreated += 1;
        }
        return EndDraw(DrawEnd::kChallenge);
      }
    }
  }

  // Keeps the head the least recently challenged miners, never-challenged ones first, lower
  // ids first among equals, at most RotationSlots + |Picked| long.
  void Offer(const Miner& m) {
    // Picked does not grow during the scan, so the cap stays the same from its first miner to its
    // last.
    const size_t cap = size_t{s_.RotationSlots} + s_.Picked.size();
    // Times below 1 count as never challenged and become the smallest int64, which sorts ahead of
    // every real time.
    const int64_t t = m.LastChallengedAtUnix < 1 ? std::numeric_limits<int64_t>::min()
                                                 : m.LastChallengedAtUnix;
    auto& head = s_.RotationHead;
    size_t pos = 0;
    // Finds the first entry that must stand behind `m`: with head times 100 and 300 and an offer
    // of 200, pos is 1.
    while (pos < head.size() && !(head[pos].LastChallengedAtUnix > t ||
                                  (head[pos].LastChallengedAtUnix == t &&
                                   head[pos].MinerID >= m.MinerID))) {
      ++pos;
    }
    if (pos >= cap) return;
    head.insert(head.begin() + static_cast<std::ptrdiff_t>(pos), {m.MinerID, t});
    if (head.size() > cap) head.resize(cap);
  }

  void EmitSkipped(uint32_t miner_id, std::string_view reason) {
    ctx_.EventManager().Emit(chain::Event{"ostrel.storage_challenge_rotation_skipped", {}}
                                 .Add("miner_id", Dec(miner_id))
                                 .Add("reason", std::string(reason))
                                 .Add("epoch_index", Dec(s_.EpochIndex)));
  }

  // Returns false when the phase has to wait for the next block, true when the run can go on, be
  // it with the next miner or in the fill phase.
  core::Result<bool> RotationStep() {
    if (s_.Rotated >= s_.RotationSlots) {
      ToFill();
      return true;
    }
    if (s_.ScanningRotation) {
      if (units_ <= 0) return false;
      ASSIGN_OR_RETURN(Batch batch, Collect(s_.RotationCursor));
      for (const Miner& m : batch.miners) {
        --units_;
        s_.Examined += 1;
        s_.RotationCursor = m.MinerID;
        if (Weight(m) > 0 && !Picked(m.MinerID)) Offer(m);
      }
      // The scan has to see the whole roster before any build, since a later id may have waited
      // longest.
      if (!batch.end) return false;
      s_.ScanningRotation = false;
    }
    uint32_t miner_id = 0;
    while (true) {
      if (s_.RotationHeadPos >= s_.RotationHead.size()) {
        ToFill();
        return true;
      }
      // Tested before the head position moves; otherwise the entry would be lost to the next
      // block.
      if (builds_ >= kChallengeGenBuildsPerBlock) return false;
      miner_id = s_.RotationHead[s_.RotationHeadPos].MinerID;
      s_.RotationHeadPos += 1;
      if (!Picked(miner_id)) break;
    }
    // Read again because blocks may have passed since the scan, and the miner's weight may have
    // dropped to 0.
    ASSIGN_OR_RETURN(Found<Miner> m, GetMiner(k_, ctx_, miner_id));
    if (!m.found || Weight(m.value) == 0) {
      EmitSkipped(miner_id, "not_auditable");
      return true;
    }
    // Rotation slots follow the weighted ones: with 10 challenges and 3 rotation slots, Rotated =
    // 1 gives slot 8. Rotated grows only on success, so the next miner tries the same slot after a
    // failure.
    const uint64_t slot = uint64_t{s_.EpochChallenges - s_.RotationSlots} + s_.Rotated;
    ASSIGN_OR_RETURN(bool created, Build(miner_id, slot));
    if (created) {
      Pick(miner_id);
      s_.Rotated += 1;
    } else {
      EmitSkipped(miner_id, "no_challengeable_receipt");
    }
    return true;
  }

  const Keeper& k_;
  chain::Context& ctx_;
  ChallengeGenState& s_;
  int units_;
  int builds_ = 0;
  // Counts each miner a draw looks at, cached or not, so it limits walks that cost no units.
  uint32_t examined_ = 0;
  std::unordered_map<uint32_t, uint64_t> weights_;  // this block's draws' reads
  Params weight_params_;
};

}  // namespace

// Hashes the tag, epoch id, index and start time, and takes the first eight digest bytes as a
// big-endian number: 00 00 00 00 00 00 01 02 would give 258.
uint64_t storageEpochSeed(const EpochState& epoch) {
  core::Bytes data(kEpochSeedTag.begin(), kEpochSeedTag.end());
  data.insert(data.end(), epoch.EpochID.begin(), epoch.EpochID.end());
  const core::Bytes tail =
      KeyBytes({}).U64(epoch.Index).Time(epoch.StartedAtUnix).Bytes();
  data.insert(data.end(), tail.begin(), tail.end());
  const core::Sha256Digest d = core::Sha256(data);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v;
}

core::Result<Found<ChallengeGenState>> getChallengeGenState(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(ChallengeGenStateKey()));
  if (!value) return Found<ChallengeGenState>{};
  ASSIGN_OR_RETURN(ChallengeGenState s, DecodeChallengeGenState(*value));
  return Found<ChallengeGenState>{std::move(s), true};
}

core::Status setChallengeGenState(const Keeper& k, chain::Context& ctx,
                                  const ChallengeGenState& s) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeChallengeGenState(s));
  return k.store(ctx).Set(ChallengeGenStateKey(), value);
}

// Copies the parameters, roster weight and high-water mark into the state, so changes during the
// epoch do not move its targets. Nothing is stored here; the caller saves the state after the run.
core::Result<ChallengeGenState> startChallengeGenState(const Keeper& k, chain::Context& ctx,
                                                       const EpochState& epoch) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  ASSIGN_OR_RETURN(uint64_t roster_weight, auditWeightStrict(k, ctx));
  auto high_water = minerHighWater(k, ctx);
  if (!high_water) return core::Fail(GenError("%s", {high_water.error().Text()}));
  ChallengeGenState s;
  s.SchemaVersion = 2;
  s.Phase = kGenPhaseWeighted;
  s.EpochIndex = epoch.Index;
  s.EpochSeed = storageEpochSeed(epoch);
  s.EpochStartedAtUnix = epoch.StartedAtUnix;
  s.EpochChallenges = p.EpochChallenges;
  s.RotationSlots = p.ChallengeRotationSlots;
  s.ProofDeadlineSeconds = p.ProofDeadlineSeconds;
  s.RewardCapacityBytesPerOst = p.RewardCapacityBytesPerOst;
  s.MinerHighWater = *high_water;
  s.RosterWeight = roster_weight;
  return s;
}

// The stored state must belong to the open epoch: one from an earlier or later epoch is an error
// and is not rolled over.
core::Result<ChallengeGenResult> AdvanceChallengeGen(const Keeper& k, chain::Context& ctx,
                                                     const EpochState& epoch, int budget) {
  ASSIGN_OR_RETURN(Found<ChallengeGenState> stored, getChallengeGenState(k, ctx));
  ChallengeGenState s;
  if (stored.found) {
    s = std::move(stored.value);
    if (s.EpochIndex > epoch.Index) {
      return core::Fail(GenError("cursor epoch %d ahead of open epoch %d",
                                 {Dec(s.EpochIndex), Dec(epoch.Index)}));
    }
    if (s.EpochIndex < epoch.Index) {
      return core::Fail(GenError("cursor epoch %d behind open epoch %d",
                                 {Dec(s.EpochIndex), Dec(epoch.Index)}));
    }
    // A finished epoch returns without a branch or a write, which also keeps the shortfall event
    // below from repeating.
    if (s.Phase == kGenPhaseTerminal) return ChallengeGenResult{0, 0, 0, true};
    // Called for its error only; the draws keep using the RosterWeight frozen at the start.
    ASSIGN_OR_RETURN(uint64_t present, auditWeightStrict(k, ctx));
    (void)present;
  } else {
    ASSIGN_OR_RETURN(s, startChallengeGenState(k, ctx, epoch));
  }
  std::unique_ptr<chain::ContextBranch> branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  // A budget outside 1 to the block limit, 0 included, becomes the full limit.
  if (budget < 1 || budget > kChallengeGenUnitsPerBlock) budget = kChallengeGenUnitsPerBlock;
  // The state holds totals for the epoch, so the result reports differences: 4 created before and
  // 6 after gives 2.
  const uint64_t created0 = s.Created();
  const uint64_t examined0 = s.Examined;
  const uint64_t probes0 = s.ReceiptProbes;
  GenRun run(k, bctx, s, budget);
  RETURN_IF_ERROR(run.Run());
  if (s.Phase == kGenPhaseTerminal && s.RotationShortfall != 0) {
    bctx.EventManager().Emit(chain::Event{"ostrel.storage_challenge_rotation_shortfall", {}}
                                 .Add("epoch_index", Dec(s.EpochIndex))
                                 .Add("rotation_slots", Dec(s.RotationSlots))
                                 .Add("rotated", Dec(s.Rotated))
                                 .Add("shortfall", Dec(s.RotationShortfall)));
  }
  // Saved in the same branch as the challenges, so progress and challenges are committed together
  // or not at all.
  RETURN_IF_ERROR(setChallengeGenState(k, bctx, s));
  branch->Write();
  return ChallengeGenResult{static_cast<uint32_t>(s.Created() - created0), s.Examined - examined0,
                            s.ReceiptProbes - probes0, s.Phase == kGenPhaseTerminal};
}

core::Result<ChallengeGenResult> ProcessStorageChallengeBlock(const Keeper& k,
                                                              chain::Context& ctx) {
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<EpochState> epoch, economics->GetEpochState(ctx));
  // Without an epoch there is nothing to generate, and no state is created.
  if (!epoch.found) return ChallengeGenResult{};
  return AdvanceChallengeGen(k, ctx, epoch.value, kChallengeGenUnitsPerBlock);
}

}  // namespace zelk::storage::keeper
