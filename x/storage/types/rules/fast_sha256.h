// SHA-256 for hashing many small inputs in a row (Merkle leaves and parents) at the speed of
// OpenSSL's SHA-256 core, without the per-call algorithm lookup and dispatch of the EVP
// interface, which costs several percent over 4096-byte leaves and 128-byte parents.
#pragma once

#include <cstddef>

#include "x/storage/types/rules/hash.h"

namespace zelk::storage::internal {

// out must not overlap data.
void Sha256Into(const void* data, size_t size, Hash& out);

}  // namespace zelk::storage::internal
