// Keccak-256 with the original (pre-SHA-3) padding, the hash of the Ethereum rules.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "platform/core/bytes.h"

namespace zelk::eth {

using Hash32 = std::array<uint8_t, 32>;

Hash32 Keccak256(core::ByteView data);
// Keccak-256 of the parts written one after the other, without joining them first.
Hash32 Keccak256Concat(std::initializer_list<core::ByteView> parts);

}  // namespace zelk::eth
