// Accounts of the account service: a 20-byte address with its number, sequence and public key;
// a module account also has its module's name and what the bank lets it do.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/encoding/account_address.h"

namespace zelk::chain {

using AccAddress = encoding::AccountAddress;

// What a module account may do with coins, as a bit mask.
enum ModulePermission : uint32_t {
  kPermReceive = 1,  // take coins sent from accounts and from other modules
  kPermSend = 2,     // send its coins
  kPermMint = 4,     // create coins
  kPermBurn = 8,     // destroy its coins
};

struct Account {
  AccAddress address{};
  uint64_t account_number = 0;
  uint64_t sequence = 0;
  // The signing key's compressed bytes; empty until the account first signs.
  core::Bytes pub_key;
  // A module account's name (its address is ModuleAddress(name)); empty for other accounts.
  std::string module_name;
  uint32_t permissions = 0;

  bool IsModule() const { return !module_name.empty(); }
  bool Can(ModulePermission p) const { return (permissions & p) != 0; }
  bool operator==(const Account&) const = default;
};

}  // namespace zelk::chain
