// SHA-256 (FIPS 180-4) through OpenSSL's SHA-256 core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/core/bytes.h"

namespace zelk::core {

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

Sha256Digest Sha256(ByteView data);

// The digest of `size` bytes at `data`, written into `out` (which must not overlap them). For
// hashing many small inputs in a row (Merkle leaves and parents): it calls the SHA-256 core
// directly, without the per-call algorithm lookup and dispatch of OpenSSL's EVP interface, which
// costs several percent over 4096-byte leaves and 128-byte parents.
void Sha256Into(const void* data, size_t size, Sha256Digest& out);

}  // namespace zelk::core
