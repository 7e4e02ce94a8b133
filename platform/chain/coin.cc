/*
 * Checks and prints single coins; NewCoin hands out a coin only after Validate has passed it,
 * while a Coin filled in directly is unchecked until someone calls Validate.
 */
#include "platform/chain/coin.h"

namespace zelk::chain {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

core::Status ValidateDenom(std::string_view denom) {
  // The size test comes first so that front() is never called on an empty text. The loop then
  // starts at the second character and stops at the first bad one.
  bool ok = denom.size() >= 3 && denom.size() <= 128 && IsLetter(denom.front());
  for (size_t i = 1; ok && i < denom.size(); ++i) {
    const char c = denom[i];
    ok = IsLetter(c) || IsDigit(c) || c == '/' || c == ':' || c == '.' || c == '_' || c == '-';
  }
  if (!ok) return core::Fail("invalid denom: " + std::string(denom));
  return {};
}

core::Status Coin::Validate() const {
  if (auto s = ValidateDenom(denom); !s) return s;
  if (amount.IsNegative()) return core::Fail("negative coin amount: " + amount.String());
  return {};
}

std::string Coin::String() const { return amount.String() + denom; }

core::Result<Coin> NewCoin(std::string_view denom, Int amount) {
  Coin coin{std::string(denom), std::move(amount)};
  if (auto s = coin.Validate(); !s) return std::unexpected(std::move(s).error());
  return coin;
}

}  // namespace zelk::chain
