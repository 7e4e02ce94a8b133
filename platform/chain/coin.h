// One coin: a denomination and an amount. Denominations follow the framework's rule: a letter,
// then 2 to 127 letters, digits or any of "/:._-" (3 to 128 characters in all).
#pragma once

#include <string>
#include <string_view>

#include "platform/chain/int.h"
#include "platform/core/error.h"

namespace zelk::chain {

// "invalid denom: %s" when the denomination breaks the rule above.
core::Status ValidateDenom(std::string_view denom);

struct Coin {
  std::string denom;
  Int amount;

  // The denomination's rule, then "negative coin amount: %s" (the amount).
  core::Status Validate() const;
  bool IsZero() const { return amount.IsZero(); }
  bool IsPositive() const { return amount.IsPositive(); }
  // Amount then denomination, e.g. "10stake".
  std::string String() const;

  bool operator==(const Coin&) const = default;
};

// A validated coin: the errors of Coin::Validate.
core::Result<Coin> NewCoin(std::string_view denom, Int amount);

}  // namespace zelk::chain
