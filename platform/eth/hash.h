// Hash functions of the Ethereum and storage rules: SHA-256 (OpenSSL) and Keccak-256 with the
// original (pre-SHA-3) padding (Crypto++).
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bytes.h"

namespace zelk::eth {

using Hash32 = std::array<uint8_t, 32>;

Hash32 Sha256(core::ByteView data);
Hash32 Keccak256(core::ByteView data);

}  // namespace zelk::eth
