/*
 * Turns an active receipt into a challenge record whose id, nonce and leaf index follow from the
 * arguments alone, so equal input gives equal values. Both builders check their input first, in a
 * fixed order that decides which error a caller sees when several apply, and only then draw a
 * leaf, hash an id and pass the results to Fill. A challenge's nonce is a plain sum, while a
 * probe's nonce is itself a hash draw.
 */
#include "x/storage/types/rules/challenge_builder.h"

#include <limits>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/rules/challenge_seed.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/hash.h"
#include "x/storage/types/rules/miner_seal.h"
#include "x/storage/types/rules/preimage.h"

namespace zelk::storage {
namespace {

std::string D(uint64_t v) { return std::to_string(v); }
std::string D(int64_t v) { return std::to_string(v); }

// Rounds up, so a short last part counts as a leaf: 10000 bytes at 4096 give 2 full leaves and a
// remainder, hence 3. Dividing first avoids the overflow that adding leaf_size - 1 to a huge
// shard_size could cause. leaf_size must not be zero.
uint64_t LeafCount(uint64_t shard_size, uint32_t leaf_size) {
  return shard_size / leaf_size + (shard_size % leaf_size != 0 ? 1 : 0);
}

// Computed in 32 bits so the builders can reject a value past 16 bits instead of receiving a
// wrapped one. Segment 10922 with shard 3 gives 65535, the last slot that fits; shard 4 gives
// 65536.
uint32_t ReceiptSlot(const ActiveReceipt& r) {
  return static_cast<uint32_t>(r.SegmentIndex) * core::kShardsPerSegment + r.ShardIndex;
}

// The order matters: once deadline_seconds is known to be positive, the subtraction cannot
// overflow. A true result means now + deadline_seconds does not overflow either.
bool DeadlineFits(int64_t deadline_seconds, int64_t now) {
  return deadline_seconds > 0 && now <= std::numeric_limits<int64_t>::max() - deadline_seconds;
}

std::string DrawText(const ActiveReceipt& r) {
  std::string text;
  text.reserve(128);
  core::HexAppend(r.IntentId, text);
  core::HexAppend(r.ShardHash, text);
  return text;
}

// The reserved 80 bytes are the exact length: 24 + 8 + 32 + 4 + 2 + 2 + 8. Reordering or resizing
// a field changes the resulting ids.
Hash ChallengeIDOf(uint64_t seed, uint16_t slot, uint64_t assignment_slot, const ActiveReceipt& r) {
  internal::Preimage p(80);
  p.Tag("ostrel/storage/challenge")
      .U64(seed)
      .Raw(r.IntentId)
      .U32(r.MinerID)
      .U16(r.SegmentIndex)
      .U16(slot)
      .U64(assignment_slot);
  return core::Sha256(p.View());
}

// Takes ShardIndex widened to 16 bits, where the challenge id takes the combined slot. The length
// is 30 + 8 + 8 + 32 + 4 + 2 + 2 + 8 = 94.
Hash RetrievalProbeIDOf(uint64_t epoch_index, uint64_t seed, const ActiveReceipt& r) {
  internal::Preimage p(94);
  p.Tag("ostrel/storage/retrieval-probe")
      .U64(epoch_index)
      .U64(seed)
      .Raw(r.IntentId)
      .U32(r.MinerID)
      .U16(r.SegmentIndex)
      .U16(r.ShardIndex)
      .U64(r.ActiveSeq);
  return core::Sha256(p.View());
}

// Hashes hex text, not raw bytes: 64 digits, a colon and 64 digits make the 129 reserved.
Hash ChallengeHashOf(const Hash& a, const Hash& b) {
  std::string text;
  text.reserve(129);
  core::HexAppend(a, text);
  text.push_back(':');
  core::HexAppend(b, text);
  return core::Sha256(core::AsBytes(text));
}

// Fills the fields both kinds share.
Challenge Fill(const ActiveReceipt& r, const Address& miner_address,
               core::ByteView miner_public_key, uint32_t leaf_size, uint64_t shard_size,
               const Hash& id, uint64_t nonce, int64_t deadline_unix, std::string_view proof_type,
               uint32_t leaf) {
  Challenge c;
  c.SchemaVersion = 2;
  c.ChallengeID = id;
  c.IntentID = r.IntentId;
  c.MinerID = r.MinerID;
  c.SegmentIndex = r.SegmentIndex;
  c.ShardIndex = r.ShardIndex;
  c.ShardHash = r.ShardHash;
  c.ShardSize = shard_size;
  c.Nonce = nonce;
  c.DeadlineUnix = deadline_unix;
  c.Expired = false;
  c.ProofType = std::string(proof_type);
  c.ChallengeHash = ChallengeHashOf(id, r.ShardHash);
  c.MinerPublicKey.assign(miner_public_key.begin(), miner_public_key.end());
  c.SectorCommitment = r.ShardHash;
  c.MinerSeal = MinerSeal(r.ShardHash, miner_address);
  c.LeafSize = leaf_size;
  // One leaf is drawn per record, so SampleCount has to stay equal to the length of this list.
  c.LeafIndices = {leaf};
  c.SampleCount = 1;
  return c;
}

}  // namespace

core::Result<Challenge> BuildChallenge(const ActiveReceipt& receipt, const Address& miner_address,
                                       core::ByteView miner_public_key, uint32_t leaf_size,
                                       uint64_t shard_size, uint64_t seed, uint64_t assignment_slot,
                                       int64_t deadline_seconds, int64_t now) {
  // Comes first because LeafCount divides by leaf_size, and a nonzero shard_size makes leaf_count
  // at least 1 for the modulo below.
  if (leaf_size == 0 || shard_size == 0) {
    return RulesFail(RulesReason::kChallengeGeometry, {D(uint64_t{leaf_size}), D(shard_size)});
  }
  uint64_t leaf_count = LeafCount(shard_size, leaf_size);
  // This cap also keeps the later cast of leaf to 32 bits lossless.
  if (leaf_count > kMaxChallengeLeafCount) {
    return RulesFail(RulesReason::kChallengeLeafCount, {D(leaf_count), D(kMaxChallengeLeafCount)});
  }
  uint32_t slot = ReceiptSlot(receipt);
  if (slot > UINT16_MAX) {
    return RulesFail(RulesReason::kChallengeSlot, {D(uint64_t{slot})});
  }
  // The nonce is this sum and must not wrap. Seed 5 with slot 3 and seed 4 with slot 4 share nonce
  // 8, but their ids hash different input.
  if (seed > std::numeric_limits<uint64_t>::max() - assignment_slot) {
    return RulesFail(RulesReason::kChallengeNonceOverflow, {D(seed), D(assignment_slot)});
  }
  if (!DeadlineFits(deadline_seconds, now)) {
    return RulesFail(RulesReason::kChallengeDeadline, {D(deadline_seconds), D(now)});
  }
  uint64_t leaf = mixChallengeSeed(seed, assignment_slot, DrawText(receipt)) % leaf_count;
  Hash id = ChallengeIDOf(seed, static_cast<uint16_t>(slot), assignment_slot, receipt);
  return Fill(receipt, miner_address, miner_public_key, leaf_size, shard_size, id,
              seed + assignment_slot, now + deadline_seconds, kProofTypeMerklePor,
              static_cast<uint32_t>(leaf));
}

core::Result<Challenge> BuildRetrievalProbe(const ActiveReceipt& receipt,
                                            const Address& miner_address,
                                            core::ByteView miner_public_key, uint32_t leaf_size,
                                            uint64_t shard_size, uint64_t epoch_index,
                                            uint64_t seed, int64_t deadline_seconds, int64_t now) {
  if (leaf_size == 0 || shard_size == 0) {
    return RulesFail(RulesReason::kProbeGeometry, {D(uint64_t{leaf_size}), D(shard_size)});
  }
  uint64_t leaf_count = LeafCount(shard_size, leaf_size);
  if (leaf_count > kMaxChallengeLeafCount) {
    return RulesFail(RulesReason::kProbeLeafCount, {D(leaf_count), D(kMaxChallengeLeafCount)});
  }
  uint32_t slot = ReceiptSlot(receipt);
  if (slot > UINT16_MAX) {
    return RulesFail(RulesReason::kProbeSlot, {D(uint64_t{slot})});
  }
  if (miner_public_key.size() > kMaxProbePublicKeyLength) {
    return RulesFail(RulesReason::kProbePublicKeyLength,
                     {D(uint64_t{miner_public_key.size()}), D(uint64_t{kMaxProbePublicKeyLength})});
  }
  if (!DeadlineFits(deadline_seconds, now)) {
    return RulesFail(RulesReason::kProbeDeadline, {D(deadline_seconds), D(now)});
  }
  std::string draw = DrawText(receipt);
  // Two chained draws: seed and ActiveSeq give the nonce, then the nonce and receipt slot pick the
  // leaf. Nothing is added, so no overflow check is needed.
  uint64_t nonce = mixChallengeSeed(seed, receipt.ActiveSeq, draw);
  uint64_t leaf = mixChallengeSeed(nonce, slot, draw) % leaf_count;
  Hash id = RetrievalProbeIDOf(epoch_index, seed, receipt);
  return Fill(receipt, miner_address, miner_public_key, leaf_size, shard_size, id, nonce,
              now + deadline_seconds, kProofTypeRetrievalProbe, static_cast<uint32_t>(leaf));
}

}  // namespace zelk::storage
