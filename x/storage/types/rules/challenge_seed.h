// The deterministic draws of the chain: challenge targets, leaf indices and probe nonces.
//
// mixChallengeSeed(a, b, s) := first 8 bytes, big-endian, of SHA-256 of the text
//   decimal(a) "|" decimal(b) "|" s
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk::storage {

uint64_t mixChallengeSeed(uint64_t a, uint64_t b, std::string_view s);

// mixChallengeSeed(seed, assignment_slot, "receipt|" + decimal(miner_id)) mod n; 0 when
// n <= 0.
uint64_t ChallengeCandidateIndex(uint64_t seed, uint64_t assignment_slot, uint32_t miner_id,
                                 int64_t n);

}  // namespace zelk::storage
