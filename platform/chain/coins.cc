/*
 * Builds and combines coin sets whose vector is kept sorted by denomination, without duplicates or
 * zero amounts. New establishes that order, and Add and Sub preserve it by walking both sorted
 * vectors side by side instead of sorting again. AmountOf relies on it for its binary search, and
 * IsAllGTE relies on AmountOf. ValidateList only judges a list and never repairs it.
 */
#include "platform/chain/coins.h"

#include <algorithm>

#include "platform/core/status_macros.h"

namespace zelk::chain {

core::Result<Coins> Coins::New(std::span<const Coin> coins) {
  std::vector<Coin> kept;
  for (const Coin& c : coins) {
    RETURN_IF_ERROR(c.Validate());
    if (!c.IsZero()) kept.push_back(c);
  }
  std::sort(kept.begin(), kept.end(),
            [](const Coin& a, const Coin& b) { return a.denom < b.denom; });
  // Sorting has put equal denominations next to each other, so comparing neighbours finds every
  // duplicate. Zero coins are already gone, so 0stake with 5stake is no duplicate.
  for (size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].denom == kept[i - 1].denom) {
      return core::Fail("duplicate denomination " + kept[i].denom);
    }
  }
  return Coins(std::move(kept));
}

core::Result<Coins> Coins::Of(std::string_view denom, const Int& amount) {
  const Coin coin{std::string(denom), amount};
  return New(std::span<const Coin>(&coin, 1));
}

core::Status Coins::ValidateList(std::span<const Coin> coins) {
  if (coins.size() == 1) {
    RETURN_IF_ERROR(ValidateDenom(coins[0].denom));
    if (!coins[0].IsPositive()) {
      return core::Fail("coin " + coins[0].String() + " amount is not positive");
    }
    return {};
  }
  for (size_t i = 0; i < coins.size(); ++i) {
    const Coin& c = coins[i];
    RETURN_IF_ERROR(ValidateDenom(c.denom));
    // Only neighbours are compared: a denomination that returns after a greater one is reported as
    // not sorted, not as a duplicate.
    if (i > 0 && c.denom == coins[i - 1].denom) {
      return core::Fail("duplicate denomination " + c.denom);
    }
    if (i > 0 && c.denom < coins[i - 1].denom) {
      return core::Fail("denomination " + c.denom + " is not sorted");
    }
    if (!c.IsPositive()) return core::Fail("coin " + c.denom + " amount is not positive");
  }
  return {};
}

Int Coins::AmountOf(std::string_view denom) const {
  auto it = std::lower_bound(coins_.begin(), coins_.end(), denom,
                             [](const Coin& c, std::string_view d) { return c.denom < d; });
  // lower_bound gives the first denomination not less than the one sought, which may be a
  // different one, so equality is checked too.
  return it != coins_.end() && it->denom == denom ? it->amount : Int();
}

core::Result<Coins> Coins::Add(const Coins& other) const {
  std::vector<Coin> out;
  size_t i = 0, j = 0;
  while (i < coins_.size() || j < other.coins_.size()) {
    // Takes the smaller denomination first, or whatever remains once one side is used up. For
    // example, 5aaa,2ccc plus 3bbb,4ccc gives 5aaa,3bbb,6ccc.
    if (j == other.coins_.size() ||
        (i < coins_.size() && coins_[i].denom < other.coins_[j].denom)) {
      out.push_back(coins_[i++]);
    } else if (i == coins_.size() || other.coins_[j].denom < coins_[i].denom) {
      out.push_back(other.coins_[j++]);
    } else {
      ASSIGN_OR_RETURN(Int sum, coins_[i].amount.Add(other.coins_[j].amount));
      // Both are positive, so the sum is too.
      out.push_back(Coin{coins_[i].denom, std::move(sum)});
      ++i;
      ++j;
    }
  }
  return Coins(std::move(out));
}

core::Result<Coins> Coins::Sub(const Coins& other) const {
  std::vector<Coin> out;
  size_t i = 0;
  for (const Coin& take : other.coins_) {
    while (i < coins_.size() && coins_[i].denom < take.denom) out.push_back(coins_[i++]);
    // A denomination missing here counts as 0, so taking a positive amount of it goes negative and
    // fails the whole subtraction.
    const bool have = i < coins_.size() && coins_[i].denom == take.denom;
    ASSIGN_OR_RETURN(Int left, (have ? coins_[i].amount : Int()).Sub(take.amount));
    if (left.IsNegative()) return core::Fail("negative coin amount: " + left.String() + take.denom);
    if (!left.IsZero()) out.push_back(Coin{take.denom, std::move(left)});
    // Without a match, coins_[i] belongs to a later denomination and must stay for the next round.
    if (have) ++i;
  }
  while (i < coins_.size()) out.push_back(coins_[i++]);
  return Coins(std::move(out));
}

bool Coins::IsAllGTE(const Coins& other) const {
  for (const Coin& c : other.coins_) {
    // Amounts in `other` are positive, so a denomination missing here, read as 0, always fails the
    // test. Denominations found only in this set are not looked at.
    if (AmountOf(c.denom) < c.amount) return false;
  }
  return true;
}

std::string Coins::String() const {
  std::string out;
  for (const Coin& c : coins_) {
    if (!out.empty()) out += ',';
    out += c.String();
  }
  return out;
}

}  // namespace zelk::chain
