// A set of coins: at most one coin per denomination, no zero coins, sorted by denomination
// (byte order). Every way of making one keeps these rules, so a Coins value is always valid;
// a result that would break them (a negative amount, an amount beyond 256 bits) is an error.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/coin.h"
#include "platform/chain/int.h"
#include "platform/core/error.h"

namespace zelk::chain {

class Coins {
 public:
  // The empty set.
  Coins() = default;

  // A set from coins in any order: zero coins are dropped, the rest sorted. Errors: those of
  // Coin::Validate for the first bad coin in the given order, "duplicate denomination %s".
  static core::Result<Coins> New(std::span<const Coin> coins);
  static core::Result<Coins> Of(std::string_view denom, const Int& amount);

  // The framework's check of a coin list as it stands (sorted, unique, positive), for lists
  // read from outside, in this order for each coin: "invalid denom: %s", "duplicate
  // denomination %s", "denomination %s is not sorted", "coin %s amount is not positive" (the
  // coin's text for a list of one, its denomination otherwise).
  static core::Status ValidateList(std::span<const Coin> coins);

  const std::vector<Coin>& List() const { return coins_; }
  bool Empty() const { return coins_.empty(); }
  size_t Size() const { return coins_.size(); }
  // The amount of one denomination; 0 when the set has none.
  Int AmountOf(std::string_view denom) const;

  // The union with amounts added; "integer overflow" beyond 256 bits.
  [[nodiscard]] core::Result<Coins> Add(const Coins& other) const;
  // This set minus `other`. A denomination that would go below zero is refused with
  // "negative coin amount: %s" (the coin of that denomination's difference, e.g. "-5stake").
  [[nodiscard]] core::Result<Coins> Sub(const Coins& other) const;
  // True when every coin of `other` is matched by at least its amount here (the empty set is
  // matched by every set).
  bool IsAllGTE(const Coins& other) const;

  // The coins' texts joined by ","; "" for the empty set.
  std::string String() const;

  bool operator==(const Coins&) const = default;

 private:
  explicit Coins(std::vector<Coin> sorted) : coins_(std::move(sorted)) {}
  std::vector<Coin> coins_;
};

}  // namespace zelk::chain
