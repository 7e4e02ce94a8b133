// Wei amounts in the miner's log lines: decimal texts in, whole tokens out (1 OST = 10^18 wei).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"

namespace zelk::miner {

// Amounts of the chain fit this many bits (sign apart).
inline constexpr size_t kAmountBits = 256;

// The text with white space trimmed: empty is 0; otherwise an optionally signed decimal
// integer whose magnitude fits kAmountBits bits. Nothing for anything else.
std::optional<core::BigInt> ParseWeiString(std::string_view text);

// Whole tokens with "," before every group of three digits, then, when the amount is not a
// whole number of tokens, "." and up to 18 digits without trailing zeros; "-" in front of a
// negative amount; then " OST". 1.5 × 10^18 wei is "1.5 OST", 10^24 wei "1,000,000 OST".
std::string FormatOST(const core::BigInt& wei);

// FormatOST of a text that ParseWeiString reads ("" gives "0 OST"); otherwise the trimmed text
// followed by " wei (unparsable)".
std::string FormatWeiString(std::string_view text);

}  // namespace zelk::miner
