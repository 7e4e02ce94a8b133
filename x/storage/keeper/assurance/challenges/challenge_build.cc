/*
 * Turns one assignment slot of a miner into at most one stored challenge. The outer function opens
 * a branch of the state and looks for the slot's marker; if there is none, the inner one samples
 * the miner's receipts, picks one, loads the intent and shard it refers to and stores the built
 * challenge together with the miner's new counters. The marker is written after that, and only
 * then does the branch reach the caller's state, so an early return on an error drops everything
 * done so far.
 */
#include "x/storage/keeper/assurance/challenges/challenge_build.h"

#include <limits>
#include <memory>
#include <optional>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_errors.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/upload/receipts/active_sampling.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_challenge_gen.h"
#include "x/storage/types/rules/challenge_builder.h"
#include "x/storage/types/rules/challenge_seed.h"

namespace zelk::storage::keeper {

namespace {

// The rules' form of a receipt the sampler gave.
storage::ActiveReceipt RuleReceipt(const keeper::ActiveReceipt& r) {
  // Two types share the name ActiveReceipt, one per namespace, so the copy goes field by field; a
  // field added to the rules' type must be added here too.
  storage::ActiveReceipt out;
  out.IntentId = r.IntentId;
  out.MinerID = r.MinerID;
  out.SegmentIndex = r.SegmentIndex;
  out.ShardIndex = r.ShardIndex;
  out.ShardHash = r.ShardHash;
  out.CommittedHeight = r.CommittedHeight;
  out.ActiveSeq = r.ActiveSeq;
  return out;
}

// The steps after the marker check, inside the attempt's branch. Gives the challenge made, if
// any; an attempt that ends without one is no error.
core::Result<std::optional<Challenge>> BuildInBranch(const Keeper& k, chain::Context& ctx,
                                                     uint32_t miner_id, uint64_t seed,
                                                     uint64_t slot, int64_t deadline_seconds,
                                                     uint64_t& probes) {
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(ActiveSample sample, sampleActiveReceipts(k, ctx, miner_id, seed, now));
  // Set before the first early return, so the caller counts the sampler's work even when no
  // challenge comes of it.
  probes = sample.examined;
  if (sample.rows.empty()) return std::optional<Challenge>();
  ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, miner_id));
  // A missing or mismatched miner record is an error, not an empty result: no marker is written
  // and the slot stays open.
  if (!miner.found || miner.value.MinerID != miner_id) {
    return core::Fail(Wrapf(ErrMinerRecordInvalid(), "miner %d identity", {Dec(miner_id)}));
  }
  // The row count is at least 1 here, as an empty sample has already returned.
  const uint64_t pick = ChallengeCandidateIndex(seed, slot, miner_id,
                                                static_cast<int64_t>(sample.rows.size()));
  const storage::ActiveReceipt receipt = RuleReceipt(sample.rows[pick]);
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, receipt.IntentId));
  // A receipt whose intent or shard reference is gone gives no challenge, but the caller still
  // writes the marker, so the slot is used up.
  if (!intent.found) return std::optional<Challenge>();
  ASSIGN_OR_RETURN(Found<ShardRef> ref,
                   GetShardRef(k, ctx, miner_id, receipt.IntentId, receipt.ShardHash));
  if (!ref.found) return std::optional<Challenge>();
  auto built = BuildChallenge(receipt, miner.value.Address, miner.value.PublicKey,
                              intent.value.LeafSize, ref.value.ShardSize, seed, slot,
                              deadline_seconds, now);
  if (!built) return std::optional<Challenge>();  // the builder's refusal resolves the slot
  ASSIGN_OR_RETURN(Found<Challenge> existing, GetChallenge(k, ctx, built->ChallengeID));
  // A challenge already stored under this id is left as it is, and the miner's counter does not
  // count it twice.
  if (existing.found) return std::optional<Challenge>();
  // Tested before the increment below, which would wrap the counter to 0.
  if (miner.value.ChallengesAssigned == std::numeric_limits<uint64_t>::max()) {
    return core::Fail(ErrChallengeAssignmentOverflow());
  }
  RETURN_IF_ERROR(SetChallenge(k, ctx, *built));
  Miner m = std::move(miner.value);
  m.ChallengesAssigned += 1;
  m.LastChallengedAtUnix = now;
  RETURN_IF_ERROR(SetMiner(k, ctx, m));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_challenge_assigned", {}}
                              .Add("challenge_id", core::HexEncode(built->ChallengeID))
                              .Add("miner_id", Dec(miner_id))
                              .Add("assignment_slot", Dec(slot))
                              .Add("epoch_seed", Dec(seed)));
  return std::optional<Challenge>(std::move(*built));
}

}  // namespace

core::Result<ChallengeBuild> generateChallenge(const Keeper& k, chain::Context& ctx,
                                               uint32_t miner_id, uint64_t epoch_seed,
                                               uint64_t assignment_slot, int64_t deadline_seconds) {
  std::unique_ptr<chain::ContextBranch> branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  const core::Bytes marker_key = ChallengeAssignmentKey(epoch_seed, miner_id, assignment_slot);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> marker, k.store(bctx).Get(marker_key));
  if (marker) {
    // The decoded value is not used, but decoding makes a malformed marker an error instead of a
    // resolved slot. The return leaves the branch unwritten.
    ASSIGN_OR_RETURN(ChallengeAssignment resolved, DecodeChallengeAssignment(*marker));
    (void)resolved;
    return ChallengeBuild{};
  }
  ChallengeBuild out;
  ASSIGN_OR_RETURN(std::optional<Challenge> made,
                   BuildInBranch(k, bctx, miner_id, epoch_seed, assignment_slot,
                                 deadline_seconds, out.probes));
  // The same value is stored whether or not a challenge was made, so the marker alone does not
  // tell which.
  ASSIGN_OR_RETURN(core::Bytes value, EncodeChallengeAssignment(ChallengeAssignment{2, 1}));
  RETURN_IF_ERROR(k.store(bctx).Set(marker_key, value));
  // Must stay after the last step that can fail; until here the caller's context has seen no
  // change.
  branch->Write();
  if (made) out.challenges.push_back(std::move(*made));
  return out;
}

core::Result<std::vector<Challenge>> GenerateChallenges(const Keeper& k, chain::Context& ctx,
                                                        uint32_t miner_id, uint64_t epoch_seed,
                                                        uint64_t assignment_slot,
                                                        int64_t deadline_seconds) {
  ASSIGN_OR_RETURN(ChallengeBuild b, generateChallenge(k, ctx, miner_id, epoch_seed,
                                                       assignment_slot, deadline_seconds));
  // A member of a local is not moved implicitly on return, so without std::move the list would be
  // copied.
  return std::move(b.challenges);
}

}  // namespace zelk::storage::keeper
