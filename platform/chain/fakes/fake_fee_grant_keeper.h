// A fee-grant service for tests and the local node, keeping allowances in its own module
// store (key "feegrant"):
//   0x00 | granter(20) | grantee(20)   the allowance's Any, in its protobuf encoding
// It serves the fee-grant Msg service (GrantAllowance, RevokeAllowance) and its Query service
// (Allowance, Allowances by grantee, AllowancesByGranter: a granter's grants are one prefix
// walk, a grantee's a walk over every grant, as the store keeps no grantee index; an address
// that does not decode is gRPC InvalidArgument, a missing grant NotFound) as well. Operations
// that can be made to fail: "GetAllowance", "GrantAllowance", "UpdateAllowance",
// "RevokeAllowance", "UseGrantedFees", and the handlers "MsgGrantAllowance" and
// "MsgRevokeAllowance". Given an account keeper, a grant creates the grantee's account when
// it has none, as the framework's fee-grant service does, so that a grantee may sign its first
// transaction with fees the granter pays.
#pragma once

#include "platform/chain/account_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/fee_grant_keeper.h"
#include "platform/chain/module.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "proto/cosmos/feegrant/v1beta1/query.zpb.h"

namespace zelk::chain::fakes {

class FakeFeeGrantKeeper final : public FeeGrantKeeper, public cosmos::feegrant::v1beta1::MsgServer,
                                 public Module {
 public:
  FakeFeeGrantKeeper() = default;
  explicit FakeFeeGrantKeeper(AccountKeeper& accounts) : accounts_(&accounts) {}

  core::Result<zelk::wkt::Any> GetAllowance(Context& ctx, const AccAddress& granter,
                                                   const AccAddress& grantee) override;
  core::Status GrantAllowance(Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                              const zelk::wkt::Any& allowance) override;
  core::Status UpdateAllowance(Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                               const zelk::wkt::Any& allowance) override;
  core::Status RevokeAllowance(Context& ctx, const AccAddress& granter,
                               const AccAddress& grantee) override;
  core::Status UseGrantedFees(Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                              const Coins& fee) override;

  core::Result<cosmos::feegrant::v1beta1::MsgGrantAllowanceResponse> GrantAllowance(
      const proto::CallContext& ctx,
      const cosmos::feegrant::v1beta1::MsgGrantAllowance& msg) override;
  core::Result<cosmos::feegrant::v1beta1::MsgRevokeAllowanceResponse> RevokeAllowance(
      const proto::CallContext& ctx,
      const cosmos::feegrant::v1beta1::MsgRevokeAllowance& msg) override;

  std::string_view Name() const override { return "feegrant"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }
  core::Status RegisterInterfaces(Registries& registries) override;
  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override;

  FailureSwitch& Failures() { return failures_; }

 private:
  class QueryService final : public cosmos::feegrant::v1beta1::QueryServer {
   public:
    explicit QueryService(FakeFeeGrantKeeper& keeper) : keeper_(keeper) {}
    core::Result<cosmos::feegrant::v1beta1::QueryAllowanceResponse> Allowance(
        const proto::CallContext& ctx,
        const cosmos::feegrant::v1beta1::QueryAllowanceRequest& request) override;
    core::Result<cosmos::feegrant::v1beta1::QueryAllowancesResponse> Allowances(
        const proto::CallContext& ctx,
        const cosmos::feegrant::v1beta1::QueryAllowancesRequest& request) override;
    core::Result<cosmos::feegrant::v1beta1::QueryAllowancesByGranterResponse> AllowancesByGranter(
        const proto::CallContext& ctx,
        const cosmos::feegrant::v1beta1::QueryAllowancesByGranterRequest& request) override;

   private:
    FakeFeeGrantKeeper& keeper_;
  };

  core::Result<bool> Exists(Context& ctx, const AccAddress& granter, const AccAddress& grantee);
  core::Status Put(Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                   const zelk::wkt::Any& allowance);

  StoreKey key_{"feegrant"};
  FailureSwitch failures_;
  AccountKeeper* accounts_ = nullptr;
  QueryService query_service_{*this};
};

}  // namespace zelk::chain::fakes
