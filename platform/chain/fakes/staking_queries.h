// The staking fake's query services (fake_staking_keeper.h): validators, delegations,
// unbonding entries and parameters, and the distribution service's reward queries. Addresses
// that do not decode are refused with gRPC InvalidArgument; an unknown validator is NotFound.
#pragma once

#include "platform/chain/fakes/fake_staking_keeper.h"

namespace zelk::chain::fakes {

// Keeps no chain state of its own: each call reads through the context carried in its CallContext,
// so one instance can answer for different contexts. Being nested in the keeper, it can use the
// keeper's store key whatever its access level.
class FakeStakingKeeper::StakingQueries final : public cosmos::staking::v1beta1::QueryServer {
 public:
  explicit StakingQueries(FakeStakingKeeper& keeper) : keeper_(keeper) {}
  core::Result<cosmos::staking::v1beta1::QueryValidatorsResponse> Validators(
      const proto::CallContext& ctx,
      const cosmos::staking::v1beta1::QueryValidatorsRequest& request) override;
  core::Result<cosmos::staking::v1beta1::QueryValidatorResponse> Validator(
      const proto::CallContext& ctx,
      const cosmos::staking::v1beta1::QueryValidatorRequest& request) override;
  core::Result<cosmos::staking::v1beta1::QueryDelegatorDelegationsResponse> DelegatorDelegations(
      const proto::CallContext& ctx,
      const cosmos::staking::v1beta1::QueryDelegatorDelegationsRequest& request) override;
  // Queue entries are grouped, with one response per validator holding that validator's entries.
  core::Result<cosmos::staking::v1beta1::QueryDelegatorUnbondingDelegationsResponse>
  DelegatorUnbondingDelegations(
      const proto::CallContext& ctx,
      const cosmos::staking::v1beta1::QueryDelegatorUnbondingDelegationsRequest& request) override;
  core::Result<cosmos::staking::v1beta1::QueryParamsResponse> Params(
      const proto::CallContext& ctx,
      const cosmos::staking::v1beta1::QueryParamsRequest& request) override;

 private:
  // Not owned: the keeper must outlive this service.
  FakeStakingKeeper& keeper_;
};

// A separate class because it implements another service's QueryServer. It still uses the staking
// keeper, since rewards derive from the same validator and delegation records.
class FakeStakingKeeper::DistributionQueries final
    : public cosmos::distribution::v1beta1::QueryServer {
 public:
  explicit DistributionQueries(FakeStakingKeeper& keeper) : keeper_(keeper) {}
  // Needs both a validator and a delegation record, and fails when either is missing.
  core::Result<cosmos::distribution::v1beta1::QueryDelegationRewardsResponse> DelegationRewards(
      const proto::CallContext& ctx,
      const cosmos::distribution::v1beta1::QueryDelegationRewardsRequest& request) override;
  // Covers all of a delegator's delegations, skipping those whose validator is gone.
  core::Result<cosmos::distribution::v1beta1::QueryDelegationTotalRewardsResponse>
  DelegationTotalRewards(
      const proto::CallContext& ctx,
      const cosmos::distribution::v1beta1::QueryDelegationTotalRewardsRequest& request) override;

 private:
  // Not owned, as in StakingQueries.
  FakeStakingKeeper& keeper_;
};

}  // namespace zelk::chain::fakes
