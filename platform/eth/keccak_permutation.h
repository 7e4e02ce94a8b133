// Keccak-f[1600], the permutation under Keccak-256: 24 rounds of theta, rho and pi, chi and iota
// over a state of 25 lanes of 64 bits, lane (x, y) at index x + 5y.
#pragma once

#include <cstdint>

namespace zelk::eth {

void KeccakF1600(uint64_t state[25]);

}  // namespace zelk::eth
