// Account texts compared across their two forms ("0x" hex and bech32 "cosmos1...").
#pragma once

#include <string>
#include <string_view>

namespace zelk::miner {

// Trimmed; a text whose lower case starts with "0x" becomes its bech32 form when it converts
// (else stays as trimmed); any other text is returned trimmed (a bech32 text keeps its case).
std::string CanonicalAccount(std::string_view account);

// Whether `candidate` names this miner: trimmed, non-empty, equal to either own form without
// regard to case, directly or after CanonicalAccount.
bool SameMinerAddress(std::string_view candidate, std::string_view own_bech32,
                      std::string_view own_hex);

}  // namespace zelk::miner
