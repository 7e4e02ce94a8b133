#include "x/storage/keeper/assurance/challenges/challenge_retention.h"

#include <optional>
#include <vector>

#include "platform/chain/store/prefix_end.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/due_index_walk.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr size_t kMarkerKeyBytes = 21;
constexpr int64_t kMarkerPruneEvery = 8;

// At most `limit` rows of the closing index up to `closed_by`, oldest first.
core::Result<std::vector<DueRow>> ClosedBy(chain::KVStore& st, int64_t closed_by, size_t limit) {
  DueIndex index;
  index.prefix = ClosedChallengesPrefix();
  index.key_length = kClosedChallengeKeyLen;
  index.check_time = true;
  index.marker_value = true;
  return CollectDueRows(st, index, closed_by, limit, [](DueRowFault fault, core::ByteView) {
    return core::Error::New(fault == DueRowFault::kValue ? "malformed challenge retention marker"
                                                         : "malformed challenge retention index");
  });
}

// Up to `limit` assignment-marker keys of other seeds than `keep` (none: every seed).
core::Result<std::vector<core::Bytes>> StaleMarkers(chain::KVStore& st,
                                                    std::optional<uint64_t> keep, size_t limit) {
  std::vector<core::Bytes> out;
  const core::Bytes all{prefix::kChallengeAssignment};
  const core::Bytes end = *chain::PrefixEnd(all);
  std::vector<std::pair<core::Bytes, core::Bytes>> ranges;
  if (keep) {
    const core::Bytes kept = KeyBytes({prefix::kChallengeAssignment}).U64(*keep);
    ranges.emplace_back(all, kept);
    ranges.emplace_back(*chain::PrefixEnd(kept), end);
  } else {
    ranges.emplace_back(all, end);
  }
  for (const auto& [from, to] : ranges) {
    ASSIGN_OR_RETURN(auto it, st.Ascending(from, to));
    for (; it->Valid() && out.size() < limit; it->Next()) {
      // Only whole markers: a row of another width is no marker the generation reads.
      if (it->Key().size() == kMarkerKeyBytes) out.emplace_back(it->Key().begin(), it->Key().end());
    }
    RETURN_IF_ERROR(it->Close());
  }
  return out;
}

}  // namespace

int64_t ChallengesKeptSince(int64_t now, int64_t retention_seconds) {
  const int64_t keep = retention_seconds < 0 ? 0 : retention_seconds;
  if (now <= 0 || keep >= now) return 0;
  return now - keep + 1;
}

core::Result<RetainedChallengesPruned> SweepRetainedChallenges(const Keeper& k, chain::Context& ctx,
                                                               int64_t now, uint32_t limit) {
  const size_t budget = limit == 0 ? kRetainedChallengePruneLimit : limit;
  auto st = k.store(ctx);
  RetainedChallengesPruned pruned;
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  // Closed at or before now - retention: kept no longer. Nothing while now is within it.
  const int64_t kept_since = ChallengesKeptSince(now, params.TerminalTaskRetentionSeconds);
  std::vector<DueRow> due;
  if (kept_since > 0) {
    ASSIGN_OR_RETURN(due, ClosedBy(st, kept_since - 1, budget));
  }
  for (const DueRow& row : due) {
    Hash id{};
    const core::ByteView rest = row.Rest();
    std::copy(rest.begin(), rest.end(), id.begin());
    ASSIGN_OR_RETURN(Found<Challenge> c, GetChallenge(k, ctx, id));
    // A record gone or open again keeps nothing of its retention row.
    if (c.found && c.value.Expired) {
      const core::Bytes proof = ProofKey(id, c.value.MinerID);
      ASSIGN_OR_RETURN(bool answered, st.Has(proof));
      RETURN_IF_ERROR(st.Delete(ChallengeKey(id)));
      RETURN_IF_ERROR(st.Delete(ChallengeByMinerKey(c.value.MinerID, false, id)));
      if (answered) {
        RETURN_IF_ERROR(st.Delete(proof));
        ++pruned.proofs;
      }
      ++pruned.challenges;
    }
    RETURN_IF_ERROR(st.Delete(row.key));
  }
  const size_t left = budget - due.size();
  // At most 8 markers are written a block (one a build attempt): looking every eighth block,
  // with what the challenges left of the limit, keeps up with them at an eighth of the walks.
  if (left > 0 && ctx.BlockHeight() % kMarkerPruneEvery == 0) {
    ASSIGN_OR_RETURN(Found<ChallengeGenState> gen, getChallengeGenState(k, ctx));
    ASSIGN_OR_RETURN(std::vector<core::Bytes> markers,
                     StaleMarkers(st, gen.found ? std::optional(gen.value.EpochSeed) : std::nullopt,
                                  left));
    for (const core::Bytes& key : markers) RETURN_IF_ERROR(st.Delete(key));
    pruned.markers = static_cast<uint32_t>(markers.size());
  }
  if (pruned.challenges + pruned.markers > 0) {
    ctx.EventManager().Emit(chain::Event{"ostrel.storage_challenge_retention_pruned", {}}
                                .Add("challenges", Dec(pruned.challenges))
                                .Add("proofs", Dec(pruned.proofs))
                                .Add("markers", Dec(pruned.markers)));
  }
  return pruned;
}

}  // namespace zelk::storage::keeper
