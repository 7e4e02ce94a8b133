/*
 * Keeps one encoded row per pair of challenge and miner. The writer and both readers build the key
 * through the same local helper, so they agree on where a row lies.
 */
#include "x/storage/keeper/assurance/challenges/proof_state.h"

#include <algorithm>
#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"

namespace zelk::storage::keeper {

namespace {

// ProofKey's bytes, laid out by hand: g++ 12 reports a false out-of-bounds copy when it
// inlines the key builder's chain here.
core::Bytes ProofRowKey(const Hash& challenge_id, uint32_t miner_id) {
  // One prefix byte, 32 id bytes and 4 miner bytes make the 37 reserved. The miner id goes in high
  // byte first, so miner 258 ends the key with 0, 0, 1, 2 and the rows of one challenge sort by
  // miner.
  core::Bytes key;
  key.reserve(37);
  key.push_back(prefix::kProof);
  key.insert(key.end(), challenge_id.begin(), challenge_id.end());
  for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<uint8_t>(miner_id >> shift));
  return key;
}

}  // namespace

core::Status SetProof(const Keeper& k, chain::Context& ctx, const Proof& p) {
  const bool zero_id =
      std::all_of(p.ChallengeID.begin(), p.ChallengeID.end(), [](uint8_t b) { return b == 0; });
  // Refused before encoding, so a bad record leaves the store untouched.
  if (zero_id || p.MinerID == 0) return core::Fail(ErrProofInvalid());
  ASSIGN_OR_RETURN(core::Bytes value, EncodeProof(p));
  return k.store(ctx).Set(ProofRowKey(p.ChallengeID, p.MinerID), value);
}

core::Result<Found<Proof>> GetProof(const Keeper& k, chain::Context& ctx, const Hash& challenge_id,
                                    uint32_t miner_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value,
                   k.store(ctx).Get(ProofRowKey(challenge_id, miner_id)));
  if (!value || value->empty()) return Found<Proof>{};
  ASSIGN_OR_RETURN(Proof p, DecodeProof(*value));
  return Found<Proof>{std::move(p), true};
}

core::Result<bool> HasProof(const Keeper& k, chain::Context& ctx, const Hash& challenge_id,
                            uint32_t miner_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value,
                   k.store(ctx).Get(ProofRowKey(challenge_id, miner_id)));
  // Nothing is decoded here: a row on which GetProof returns a decoding error still counts as
  // present.
  return value.has_value() && !value->empty();
}

}  // namespace zelk::storage::keeper
