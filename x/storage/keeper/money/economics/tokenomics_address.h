// Account address texts of the tokenomics genesis record: hexadecimal or bech32 in, canonical
// bech32 out.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// Exactly 40 hexadecimal digits, optionally after "0x" or "0X", as bech32 account text;
// "invalid hex address %q" for any other text.
core::Result<std::string> LegacyAddressToBech32(std::string_view text);

// "empty address"; a hexadecimal address as bech32; a bech32 account address in its canonical
// lower-case form; otherwise "invalid address %q: %w" over the bech32 parser's error.
core::Result<std::string> normalizeTokenomicsAddress(std::string_view text);

}  // namespace zelk::storage::keeper
