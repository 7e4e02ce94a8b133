// Account addresses between their two text forms: "0x" and 40 hexadecimal digits, and bech32
// with the prefix "cosmos" over the same 20 bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::config {

// Accepts an optional "0x" or "0X" and exactly 40 hexadecimal digits in any case (the case is
// not checked against EIP-55; nothing is trimmed). Error: "invalid hex address %q".
core::Result<std::string> LegacyAddressToBech32(std::string_view hex_address);

// The 0x form with the EIP-55 checksum case. Errors: the bech32 account reader's own errors,
// unchanged; "unexpected address length %d" for an address of other than 20 bytes.
core::Result<std::string> Bech32ToLegacyAddress(std::string_view bech32_address);

}  // namespace zelk::config
