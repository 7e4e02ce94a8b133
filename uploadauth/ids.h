// The intent id and shard hash texts that feed the upload typed data: blanks around them are
// ignored, then (intent ids only) one "intent_" prefix, then one "0x" and after it one "0X";
// what is left must be 64 hexadecimal digits of either case.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::uploadauth {

// "intent id %q is not 32 bytes of hex", "intent id %q is not hex: %w" (the text as given).
[[nodiscard]] core::Result<std::array<uint8_t, 32>> ParseIntentID(std::string_view text);
// Whether two intent id texts name the same intent: both read, and their bytes equal (the
// chain's views write "intent_<hex>", clients and the gateway the bare hex).
[[nodiscard]] bool SameIntentID(std::string_view a, std::string_view b);
// "shard hash %q is not 32 bytes of hex", "shard hash %q is not hex: %w".
[[nodiscard]] core::Result<std::array<uint8_t, 32>> ParseShardHash(std::string_view text);

}  // namespace zelk::uploadauth
