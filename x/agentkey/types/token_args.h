// The token arguments of token policies and transfers.
//
// token address := ["0x" | "0X"] 40 hex digits of either case; normal form "0x" + lower case
// token amount  := blanks, an integer literal (Go's big.Int base-0 syntax: sign, "0x"/"0b"/
//                  "0o"/leading-"0" prefixes, single underscores), blanks; at most 256 bits
// recipient     := token address | "cosmos1..." bech32 account; never the zero address
#pragma once

#include <string>
#include <string_view>

#include "platform/chain/int.h"
#include "platform/core/error.h"
#include "platform/encoding/account_address.h"

namespace zelk::agentkey {

// 1201 behind "invalid token address %q". Nothing is trimmed.
core::Result<std::string> NormalizeTokenAddress(std::string_view text);

// 1201 behind "invalid token amount %q" (the text as given) or "token amount must be positive".
core::Result<chain::Int> ParseTokenAmount(std::string_view text);

// 1201 behind "invalid recipient: %s" (a bech32 text that does not convert),
// "invalid recipient address %q", "recipient must not be the zero address".
core::Result<encoding::AccountAddress> ParseRecipient(std::string_view text);

}  // namespace zelk::agentkey
