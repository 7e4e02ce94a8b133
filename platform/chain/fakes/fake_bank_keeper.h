// A bank service for tests and the local node, keeping balances in its own module store (key
// "bank"):
//   0x02 | address(20) | denom   the balance, decimal text (no row for zero)
//   0x03 | denom                 the supply, decimal text
// It serves the bank's Msg service (cosmos.bank.v1beta1.Msg/Send) and its balance query
// (cosmos.bank.v1beta1.Query/Balance: an address that does not decode is sdk 7, an empty
// denomination sdk 10; an unknown account has a zero balance) as well. Module accounts
// and their permissions come from the account service. Operations that can be made to fail:
// "GetBalance", "GetAllBalances", "SendCoins", "SendCoinsFromAccountToModule",
// "SendCoinsFromModuleToAccount", "SendCoinsFromModuleToModule", "MintCoins", "BurnCoins",
// "Send" (the message handler).
#pragma once

#include "platform/chain/account_keeper.h"
#include "platform/chain/bank_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/module.h"
#include "proto/cosmos/bank/v1beta1/query.zpb.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"

namespace zelk::chain::fakes {

class FakeBankKeeper final : public BankKeeper, public cosmos::bank::v1beta1::MsgServer,
                             public Module {
 public:
  // `accounts` must outlive the keeper.
  explicit FakeBankKeeper(AccountKeeper& accounts) : accounts_(accounts) {}

  core::Result<Coin> GetBalance(Context& ctx, const AccAddress& address,
                                std::string_view denom) override;
  core::Result<Coins> GetAllBalances(Context& ctx, const AccAddress& address) override;
  core::Status SendCoins(Context& ctx, const AccAddress& from, const AccAddress& to,
                         const Coins& amount) override;
  core::Status SendCoinsFromAccountToModule(Context& ctx, const AccAddress& from,
                                            std::string_view module, const Coins& amount) override;
  core::Status SendCoinsFromModuleToAccount(Context& ctx, std::string_view module,
                                            const AccAddress& to, const Coins& amount) override;
  core::Status SendCoinsFromModuleToModule(Context& ctx, std::string_view from,
                                           std::string_view to, const Coins& amount) override;
  core::Status MintCoins(Context& ctx, std::string_view module, const Coins& amount) override;
  core::Status BurnCoins(Context& ctx, std::string_view module, const Coins& amount) override;
  // The supply of a denomination (what was minted less what was burnt).
  core::Result<Int> Supply(Context& ctx, std::string_view denom);

  core::Result<cosmos::bank::v1beta1::MsgSendResponse> Send(
      const proto::CallContext& ctx, const cosmos::bank::v1beta1::MsgSend& msg) override;
  // The bank Query service's Balance.
  core::Result<cosmos::bank::v1beta1::QueryBalanceResponse> QueryBalance(
      Context& ctx, const cosmos::bank::v1beta1::QueryBalanceRequest& request);

  std::string_view Name() const override { return "bank"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }
  core::Status RegisterInterfaces(Registries& registries) override;
  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override;

  FailureSwitch& Failures() { return failures_; }

 private:
  core::Status Move(Context& ctx, const AccAddress& from, const AccAddress& to,
                    const Coins& amount);
  core::Status AddTo(Context& ctx, const AccAddress& to, const Coins& amount);
  core::Status TakeFrom(Context& ctx, const AccAddress& from, const Coins& amount);
  core::Status ChangeSupply(Context& ctx, const Coins& amount, bool up);
  core::Result<Account> ModuleFor(Context& ctx, std::string_view name, ModulePermission needed,
                                  std::string_view what);

  class QueryService final : public cosmos::bank::v1beta1::QueryServer {
   public:
    explicit QueryService(FakeBankKeeper& keeper) : keeper_(keeper) {}
    core::Result<cosmos::bank::v1beta1::QueryBalanceResponse> Balance(
        const proto::CallContext& ctx,
        const cosmos::bank::v1beta1::QueryBalanceRequest& request) override;

   private:
    FakeBankKeeper& keeper_;
  };

  AccountKeeper& accounts_;
  StoreKey key_{"bank"};
  QueryService query_service_{*this};
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
