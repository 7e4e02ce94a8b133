/*
 * Turns the stored miner records into assignment candidates and runs the segment placement over
 * them. The walk decodes each record under the miner prefix, drops miners that are inactive or
 * full, and sorts the rest by id. AssignSegments passes that list straight on, so its result
 * reflects the store as `ctx` sees it at the call.
 */
#include "x/storage/keeper/upload/assignment/assignment_candidates.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

core::Result<std::vector<AssignmentCandidate>> ActiveAssignmentCandidates(const Keeper& k,
                                                                          chain::Context& ctx) {
  chain::GasKVStore store = k.store(ctx);
  const core::Bytes prefix = MinerPrefix();
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(prefix));
  std::vector<AssignmentCandidate> out;
  for (; it->Valid(); it->Next()) {
    if (it->Key().size() != kMinerKeyLen) {
      // The length is taken before Close, while the iterator still stands on the key.
      const size_t len = it->Key().size();
      core::Status closed = it->Close();
      (void)closed;  // the malformed key is the error to report
      return core::Fail(Wrapf(ErrMinerRecordInvalid(), "miner key length %d", {Dec(len)}));
    }
    // Decoding precedes the status check, so one unreadable record fails the whole call, even if
    // its miner would have been skipped.
    auto miner = DecodeMiner(it->Value());
    if (!miner) {
      core::Status closed = it->Close();
      (void)closed;  // the decoder's error is the one to report
      return core::Fail(miner.error());
    }
    if (miner->Status != kMinerStatusActive) continue;
    const uint64_t held = miner->ReservedBytes + miner->UsedBytes;
    // A sum below one of its terms has wrapped past 64 bits. The second test also keeps the
    // subtraction below from wrapping: capacity 100 with 30 reserved and 50 used offers 20, while
    // capacity 80 is skipped as full.
    if (held < miner->ReservedBytes || miner->CapacityBytes <= held) continue;
    out.push_back({miner->MinerID, miner->CapacityBytes - held});
  }
  RETURN_IF_ERROR(it->Close());
  // Keys already run in id order; the sort keeps the contract if a record's id and key differ.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.miner_id < b.miner_id;
  });
  return out;
}

// With no usable miner the list is empty, and AssignSegmentsOver answers ErrNoFeasibleMinerSet.
core::Result<IntentAssignment> AssignSegments(const Keeper& k, chain::Context& ctx,
                                              std::span<const uint32_t> segment_sizes,
                                              const Hash& intent_id) {
  ASSIGN_OR_RETURN(std::vector<AssignmentCandidate> candidates,
                   ActiveAssignmentCandidates(k, ctx));
  return AssignSegmentsOver(std::move(candidates), intent_id, segment_sizes);
}

}  // namespace zelk::storage::keeper
