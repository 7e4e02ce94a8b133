// Gas sponsorship: the master advances the fees of a transaction whose fee payer is its agent
// key, charged to the key's allowance; what the fees did not use, and the chain's refund for
// unused gas, go back to the master and are refunded to the allowance.
#include "platform/chain/coins.h"
#include "platform/chain/context.h"
#include "platform/chain/event.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/permissions.h"
#include "x/agentkey/types/signer.h"

namespace zelk::agentkey {
// Only the name part of a permission is compared, so an entry limited to some target still counts;
// an entry that does not split is skipped.
bool holdsPermission(std::span<const std::string> permissions, std::string_view name) {
  for (const std::string& p : permissions) {
    auto split = SplitPermission(p);
    if (split && split->name == name) return true;
  }
  return false;
}

// An empty result means that no advance is made and is not an error. The calls belong in the order
// AdvanceGas, SettleGas after the fees are taken, SettleGasRefund after the chain's refund; the
// last needs the copy SettleGas returns, since that is where deducted gets set.
core::Result<std::optional<GasAdvance>> Keeper::AdvanceGas(chain::Context& ctx,
                                                           const chain::AccAddress& fee_payer,
                                                           const chain::Int& amount) const {
  using None = std::optional<GasAdvance>;
  RETURN_IF_ERROR(requireSurfaceWritable(ctx));
  if (!amount.IsPositive()) return None();
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key,
                   FindKey(ctx, encoding::AccountAddressToBech32(fee_payer)));
  // An expiry of 0 means none, and the expiry second itself is already too late: with
  // ExpiresAtUnix 1000, a block at 999 qualifies and one at 1000 does not.
  if (!key || SameAccount(key->Address, key->Master) || key->Status != kStatusActive ||
      !holdsPermission(key->Permissions, kPermTransferFunds) ||
      (key->ExpiresAtUnix > 0 && ctx.BlockTime() >= key->ExpiresAtUnix)) {
    return None();
  }
  if (s_.bank == nullptr) return FailWith(kErrInvalidRequest, "bank keeper is not configured");
  auto master = encoding::AccountAddressFromBech32(key->Master);
  if (!master) return FailInvalid("master address", master.error());
  // Charged before the transfer, so an advance the allowance refuses moves no coins.
  RETURN_IF_ERROR(SpendAllowance(ctx, key->Address, amount));
  // Read before the advance arrives: both settlements measure from this balance, which separates
  // the agent's earlier coins from the advance.
  ASSIGN_OR_RETURN(chain::Coin before, s_.bank->GetBalance(ctx, fee_payer, s_.fee_denom));
  auto coins = chain::Coins::Of(s_.fee_denom, amount);
  if (!coins) return FailInvalid("gas advance", coins.error());
  if (auto s = s_.bank->SendCoins(ctx, *master, fee_payer, *coins); !s) {
    return FailInvalid("gas advance", s.error());
  }
  GasAdvance adv;
  adv.key_id = key->Address;
  adv.agent = fee_payer;
  adv.master = *master;
  adv.amount = amount;
  adv.before = before.amount;
  return None(std::move(adv));
}

core::Result<GasAdvance> Keeper::SettleGas(chain::Context& ctx, GasAdvance adv) const {
  if (s_.bank == nullptr) return FailWith(kErrInvalidRequest, "bank keeper is not configured");
  ASSIGN_OR_RETURN(chain::Coin now, s_.bank->GetBalance(ctx, adv.agent, s_.fee_denom));
  // With 30 before and an advance of 100, fees of 60 leave 70, so 40 is unspent and 60 deducted.
  // The bounds cover other changes to the balance: below 30 nothing is swept, and above 130 no
  // more than the 100 advanced.
  ASSIGN_OR_RETURN(chain::Int unspent, now.amount.Sub(adv.before));
  if (unspent.IsNegative()) unspent = chain::Int();
  if (unspent > adv.amount) unspent = adv.amount;
  if (unspent.IsPositive()) {
    ASSIGN_OR_RETURN(chain::Coins coins, chain::Coins::Of(s_.fee_denom, unspent));
    if (auto s = s_.bank->SendCoins(ctx, adv.agent, adv.master, coins); !s) {
      return FailInvalid("gas sweep", s.error());
    }
  }
  RETURN_IF_ERROR(RefundAllowance(ctx, adv.key_id, unspent));
  ASSIGN_OR_RETURN(chain::Int deducted, adv.amount.Sub(unspent));
  adv.deducted = deducted;
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.gas_advance", {}}
                              .Add("agent", encoding::AccountAddressToBech32(adv.agent))
                              .Add("master", encoding::AccountAddressToBech32(adv.master))
                              .Add("advance_wei", adv.amount.String())
                              .Add("charged_wei", deducted.String())
                              .Add("unspent_wei", unspent.String()));
  return adv;
}

core::Status Keeper::SettleGasRefund(chain::Context& ctx, const GasAdvance& adv,
                                     uint64_t gas_used) const {
  if (s_.bank == nullptr) return FailWith(kErrInvalidRequest, "bank keeper is not configured");
  chain::Int refund;
  const chain::Int deducted = adv.deducted.value_or(chain::Int());
  // The refund is the unused gas's share of the fee: 60 deducted, a limit of 200 and 150 used give
  // 60 * 50 / 200 = 15. The limit must not be 0 because it is the divisor, and gas_used must be
  // below it or the unsigned subtraction would wrap. AdvanceGas does not set gas_limit; while it
  // is 0 the refund stays 0.
  if (adv.gas_limit != 0 && gas_used < adv.gas_limit && deducted.IsPositive()) {
    ASSIGN_OR_RETURN(chain::Int limit, chain::Int::FromBigInt(core::BigInt(adv.gas_limit)));
    ASSIGN_OR_RETURN(chain::Int unused,
                     chain::Int::FromBigInt(core::BigInt(adv.gas_limit - gas_used)));
    // Multiplied before the division, since 50 / 200 alone would already come to 0 in integers.
    ASSIGN_OR_RETURN(chain::Int product, deducted.Mul(unused));
    ASSIGN_OR_RETURN(refund, product.Quo(limit));
  }
  if (refund > adv.amount) refund = adv.amount;
  ASSIGN_OR_RETURN(chain::Coin now, s_.bank->GetBalance(ctx, adv.agent, s_.fee_denom));
  ASSIGN_OR_RETURN(chain::Int grown, now.amount.Sub(adv.before));
  if (grown.IsNegative()) grown = chain::Int();
  // No more is taken than the agent's balance has grown since before the advance: if it grew by 10
  // and the computed share is 15, 10 goes to the master and 10 back to the allowance.
  if (refund > grown) refund = grown;
  if (refund.IsPositive()) {
    ASSIGN_OR_RETURN(chain::Coins coins, chain::Coins::Of(s_.fee_denom, refund));
    if (auto s = s_.bank->SendCoins(ctx, adv.agent, adv.master, coins); !s) {
      return FailInvalid("gas refund sweep", s.error());
    }
  }
  RETURN_IF_ERROR(RefundAllowance(ctx, adv.key_id, refund));
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.gas_refund", {}}
                              .Add("agent", encoding::AccountAddressToBech32(adv.agent))
                              .Add("master", encoding::AccountAddressToBech32(adv.master))
                              .Add("gas_used", std::to_string(gas_used))
                              .Add("refunded_wei", refund.String()));
  return {};
}

}  // namespace zelk::agentkey
