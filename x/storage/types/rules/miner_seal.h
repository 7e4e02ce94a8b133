// The miner seal binds a sector commitment to a miner's address:
//   MinerSeal := SHA-256 of the 105-byte text hex(commitment) ":" hex(address)
// (lowercase hex). A seal of 32 zero bytes means "no seal".
#pragma once

#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

Hash MinerSeal(const Hash& sector_commitment, const Address& miner);

}  // namespace zelk::storage
