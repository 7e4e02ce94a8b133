/*
 * Loads and saves challenge records together with the index rows derived from them. A save reads
 * the stored record first, because the difference between old and new decides which deadline,
 * miner, open and closing rows are removed or written. The old deadline and miner id are part of
 * row keys and are known only from that read, so a record must not be changed without going
 * through SetChallenge.
 */
#include "x/storage/keeper/assurance/challenges/challenge_state.h"

#include <algorithm>
#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/types/records/state_challenge.h"

namespace zelk::storage::keeper {

namespace {

bool AllZero(const Hash& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

core::Result<Found<Challenge>> GetChallenge(const Keeper& k, chain::Context& ctx,
                                            const Hash& challenge_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value,
                   k.store(ctx).Get(ChallengeKey(challenge_id)));
  if (!value) return Found<Challenge>{};
  ASSIGN_OR_RETURN(Challenge c, DecodeChallenge(*value));
  return Found<Challenge>{std::move(c), true};
}

core::Status SetChallenge(const Keeper& k, chain::Context& ctx, const Challenge& c) {
  if (AllZero(c.ChallengeID) || c.MinerID == 0) return core::Fail(ErrChallengeInvalid());
  ASSIGN_OR_RETURN(core::Bytes value, EncodeChallenge(c));
  ASSIGN_OR_RETURN(Found<Challenge> old, GetChallenge(k, ctx, c.ChallengeID));
  if (old.found && old.value.ChallengeID != c.ChallengeID) {
    return core::Fail(ErrChallengeInvalid());
  }
  // True when an open challenge closes or a new one is stored closed. The closing row's key holds
  // the block time, so writing it on every later save would add a second row for the same
  // challenge.
  const bool closes = c.Expired && !(old.found && old.value.Expired);
  chain::GasKVStore st = k.store(ctx);
  RETURN_IF_ERROR(st.Set(ChallengeKey(c.ChallengeID), value));
  // Moving a deadline from 100 to 200 must remove the row at 100, or the challenge would be walked
  // at both times. An open challenge with an unchanged deadline keeps its row.
  if (old.found && old.value.DeadlineUnix > 0 &&
      (old.value.Expired || c.Expired || c.DeadlineUnix <= 0 ||
       old.value.DeadlineUnix != c.DeadlineUnix)) {
    RETURN_IF_ERROR(st.Delete(ChallengeDeadlineKey(old.value.DeadlineUnix, c.ChallengeID)));
  }
  if (!c.Expired && c.DeadlineUnix > 0) {
    RETURN_IF_ERROR(st.Set(ChallengeDeadlineKey(c.DeadlineUnix, c.ChallengeID), core::Bytes{1}));
  }
  // The query indexes: by miner, and the open ones by miner and overall.
  const core::Bytes marker{1};
  // Both keys contain the miner id, so without these deletes the challenge would stay listed under
  // its former miner.
  if (old.found && old.value.MinerID != c.MinerID) {
    RETURN_IF_ERROR(st.Delete(ChallengeByMinerKey(old.value.MinerID, false, c.ChallengeID)));
    RETURN_IF_ERROR(st.Delete(ChallengeByMinerKey(old.value.MinerID, true, c.ChallengeID)));
  }
  RETURN_IF_ERROR(st.Set(ChallengeByMinerKey(c.MinerID, false, c.ChallengeID), marker));
  if (c.Expired) {
    if (old.found && !old.value.Expired) {
      RETURN_IF_ERROR(st.Delete(ChallengeByMinerKey(c.MinerID, true, c.ChallengeID)));
      RETURN_IF_ERROR(st.Delete(OpenChallengeKey(c.ChallengeID)));
    }
    if (closes) RETURN_IF_ERROR(st.Set(ClosedChallengeKey(ctx.BlockTime(), c.ChallengeID), marker));
  } else {
    RETURN_IF_ERROR(st.Set(ChallengeByMinerKey(c.MinerID, true, c.ChallengeID), marker));
    RETURN_IF_ERROR(st.Set(OpenChallengeKey(c.ChallengeID), marker));
  }
  return {};
}

}  // namespace zelk::storage::keeper
