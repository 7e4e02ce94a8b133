// The storage precompile address 0x0000000000000000000000000000000000000a03: the contract of
// the receipt-batch digest and the verifying contract of the storage typed-data digests.
#pragma once

#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr Address kStoragePrecompileAddress = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x03};

}  // namespace zelk::storage
