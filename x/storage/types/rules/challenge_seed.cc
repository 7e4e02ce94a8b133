/*
 * Derives repeatable pseudo-random numbers by hashing decimal text.
 */
#include "x/storage/types/rules/challenge_seed.h"

#include <string>

#include "platform/core/bytes.h"
#include "platform/core/sha256.h"
#include "platform/eth/hash.h"

namespace zelk::storage {

// The separators keep number pairs distinct: 1 and 23 start "1|23|", 12 and 3 start "12|3|".
uint64_t mixChallengeSeed(uint64_t a, uint64_t b, std::string_view s) {
  std::string text = std::to_string(a);
  text.push_back('|');
  text.append(std::to_string(b));
  text.push_back('|');
  text.append(s);
  eth::Hash32 h = core::Sha256(core::AsBytes(text));
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | h[i];
  return v;
}

uint64_t ChallengeCandidateIndex(uint64_t seed, uint64_t assignment_slot, uint32_t miner_id,
                                 int64_t n) {
  // Guards the modulo against zero and keeps a negative n from becoming a huge unsigned divisor.
  if (n <= 0) return 0;
  uint64_t mixed = mixChallengeSeed(seed, assignment_slot, "receipt|" + std::to_string(miner_id));
  return mixed % static_cast<uint64_t>(n);
}

}  // namespace zelk::storage
