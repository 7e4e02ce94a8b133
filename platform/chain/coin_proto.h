// Coins to and from their schema record (cosmos.base.v1beta1.Coin).
#pragma once

#include <vector>

#include "platform/chain/coin.h"
#include "platform/chain/coins.h"
#include "platform/core/error.h"
#include "proto/cosmos/base/v1beta1/coin.zpb.h"

namespace zelk::chain {

cosmos::base::v1beta1::Coin CoinToProto(const Coin& coin);
std::vector<cosmos::base::v1beta1::Coin> CoinsToProto(const Coins& coins);

// An absent amount reads as 0. Errors: Coin::Validate's.
core::Result<Coin> CoinFromProto(const cosmos::base::v1beta1::Coin& coin);
// A list from outside: Coins::ValidateList's checks, so only a sorted, unique, positive list
// passes (an empty list is the empty set).
core::Result<Coins> CoinsFromProto(const std::vector<cosmos::base::v1beta1::Coin>& coins);

}  // namespace zelk::chain
