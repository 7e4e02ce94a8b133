/*
 * Converts coins between the in-memory types and the schema record. The outward direction cannot
 * fail, while the inward one checks both the amount's conversion and the coin rules.
 */
#include "platform/chain/coin_proto.h"

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"

namespace zelk::chain {

cosmos::base::v1beta1::Coin CoinToProto(const Coin& coin) {
  cosmos::base::v1beta1::Coin out;
  out.Denom = coin.denom;
  out.Amount = coin.amount.Big();
  return out;
}

std::vector<cosmos::base::v1beta1::Coin> CoinsToProto(const Coins& coins) {
  std::vector<cosmos::base::v1beta1::Coin> out;
  for (const Coin& c : coins.List()) out.push_back(CoinToProto(c));
  return out;
}

core::Result<Coin> CoinFromProto(const cosmos::base::v1beta1::Coin& coin) {
  Int amount;
  if (coin.Amount) {
    ASSIGN_OR_RETURN(amount, Int::FromBigInt(*coin.Amount));
  }
  return NewCoin(coin.Denom, std::move(amount));
}

core::Result<Coins> CoinsFromProto(const std::vector<cosmos::base::v1beta1::Coin>& coins) {
  std::vector<Coin> list;
  for (const auto& c : coins) {
    Int amount;
    if (c.Amount) {
      ASSIGN_OR_RETURN(amount, Int::FromBigInt(*c.Amount));
    }
    list.push_back(Coin{c.Denom, std::move(amount)});
  }
  // Must come before Coins::New, which sorts and drops zero coins and would quietly accept a list
  // that breaks the rules. An absent amount, read as 0, is therefore refused here.
  RETURN_IF_ERROR(Coins::ValidateList(list));
  return Coins::New(list);
}

}  // namespace zelk::chain
