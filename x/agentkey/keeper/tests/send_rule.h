// The spend rule the keeper's tests register for bank sends: a send costs its signer its aost.
#pragma once

#include <gtest/gtest.h>

#include "platform/chain/coin_proto.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"
#include "x/agentkey/keeper/tests/test_chain.h"
#include "x/agentkey/types/spend_registry.h"

namespace zelk::agentkey::testing {

// Registers an extractor that prices a bank send by adding up its aost coins, and builds such
// sends for the tests. A coin that does not convert, or an addition that fails, makes the
// extraction fail rather than give a partial sum.
inline void RegisterSendRule() {
  auto s = RegisterSpendExtractor(
      "banktest", "/cosmos.bank.v1beta1.MsgSend",
      [](chain::Context&, const proto::Message& m) -> core::Result<chain::Int> {
        const auto& send = dynamic_cast<const cosmos::bank::v1beta1::MsgSend&>(m);
        chain::Int sum;
        for (const auto& c : send.Amount) {
          // Coins of other denominations add nothing, so a send with none in aost costs 0.
          if (c.Denom != kDenom) continue;
          ASSIGN_OR_RETURN(chain::Coin coin, chain::CoinFromProto(c));
          ASSIGN_OR_RETURN(sum, sum.Add(coin.amount));
        }
        return sum;
      });
  // A failure here returns from this function only; the caller's SetUp carries on.
  ASSERT_TRUE(s.has_value()) << s.error().Text();
}

inline cosmos::bank::v1beta1::MsgSend Send(const chain::AccAddress& from,
                                           const chain::AccAddress& to, int64_t amount) {
  cosmos::bank::v1beta1::MsgSend m;
  m.FromAddress = Bech32(from);
  m.ToAddress = Bech32(to);
  m.Amount = chain::CoinsToProto(*chain::Coins::Of(kDenom, chain::Int(amount)));
  return m;
}

}  // namespace zelk::agentkey::testing
