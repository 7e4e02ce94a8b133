// An account service for tests and the local node, keeping its accounts in its own module
// store (key "acc"):
//   0x00                 the next account number, decimal text
//   0x01 | address(20)   the account: {"number","sequence","pub_key" (hex),"module","perms"}
// Module accounts are declared while the application is wired (name and permissions) and are
// made at their first GetModuleAccount. It serves the auth Query service's Account as well
// (cosmos.auth.v1beta1.Query/Account): a BaseAccount, or for a module a ModuleAccount with the
// names of its rights over the supply ("minter", "burner"), packed in an Any; the public key,
// once known, as "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey". An address that does not decode
// is refused with sdk 7 (invalid argument), an unknown account with "account %s not found"
// (sdk 38, not found). Operations that can be made to fail (FailureSwitch):
// "GetAccount", "NewAccountWithAddress", "SetAccount", "GetModuleAccount".
#pragma once

#include <map>
#include <string>

#include "platform/chain/account_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/module.h"
#include "platform/chain/store/store_key.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"

namespace zelk::chain::fakes {

class FakeAccountKeeper final : public AccountKeeper, public Module {
 public:
  FakeAccountKeeper() = default;

  // Declares a module account (wiring; not state). Declaring a name again replaces its
  // permissions.
  void DeclareModule(std::string_view name, uint32_t permissions);

  core::Result<std::optional<Account>> GetAccount(Context& ctx, const AccAddress& address) override;
  core::Result<Account> NewAccountWithAddress(Context& ctx, const AccAddress& address) override;
  core::Status SetAccount(Context& ctx, const Account& account) override;
  core::Result<Account> GetModuleAccount(Context& ctx, std::string_view module_name) override;
  AccAddress GetModuleAddress(std::string_view module_name) const override;

  // The auth Query service's Account.
  core::Result<cosmos::auth::v1beta1::QueryAccountResponse> QueryAccount(
      Context& ctx, const cosmos::auth::v1beta1::QueryAccountRequest& request);
  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override;

  std::string_view Name() const override { return "auth"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }

  FailureSwitch& Failures() { return failures_; }

 private:
  class QueryService final : public cosmos::auth::v1beta1::QueryServer {
   public:
    explicit QueryService(FakeAccountKeeper& keeper) : keeper_(keeper) {}
    core::Result<cosmos::auth::v1beta1::QueryAccountResponse> Account(
        const proto::CallContext& ctx,
        const cosmos::auth::v1beta1::QueryAccountRequest& request) override;

   private:
    FakeAccountKeeper& keeper_;
  };

  StoreKey key_{"acc"};
  QueryService query_service_{*this};
  std::map<std::string, uint32_t, std::less<>> modules_;
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
