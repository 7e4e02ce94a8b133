// Module account addresses: the account that the chain framework gives a module is the first
// 20 bytes of SHA-256 of the module's name (no derivation keys), e.g. "fee_collector" ->
// cosmos17xpfvakm2amg962yls6f84z3kell8c5lserqta.
#pragma once

#include <string>
#include <string_view>

#include "platform/encoding/account_address.h"

namespace zelk::chain {

encoding::AccountAddress ModuleAddress(std::string_view module_name);
// The bech32 ("cosmos") text of ModuleAddress.
std::string ModuleAddressBech32(std::string_view module_name);

}  // namespace zelk::chain
