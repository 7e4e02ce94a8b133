// Accounts for tests: the address whose 20 bytes are all one byte, and its bech32 text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/chain/account.h"
#include "platform/encoding/account_address.h"

namespace zelk::chain::testing {

inline AccAddress Account(uint8_t b) {
  AccAddress a;
  a.fill(b);
  return a;
}
inline std::string Bech32(uint8_t b) { return encoding::AccountAddressToBech32(Account(b)); }

}  // namespace zelk::chain::testing
