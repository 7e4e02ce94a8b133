// Fixed-width values from hex text, as the receipts and the chain duties read them: blanks
// trimmed, one lower-case "0x" removed, then an even number of digits of either case.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::miner {

// "decode hex hash: %w", "hash is %d bytes, want 32".
[[nodiscard]] core::Result<std::array<uint8_t, 32>> Hash32FromHex(std::string_view text);
// "decode hex address: %w", "address is %d bytes, want 20".
[[nodiscard]] core::Result<std::array<uint8_t, 20>> Addr20FromHex(std::string_view text);

// The lower-case hex Merkle root over the SHA-256 digests of `leaf_size`-byte leaves (no
// bytes: one leaf of nothing); "" for a leaf size of 0 or less.
std::string SectorCommitmentHex(core::ByteView data, int64_t leaf_size);

}  // namespace zelk::miner
