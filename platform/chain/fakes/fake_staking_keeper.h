// A staking and distribution service for tests and the local node, keeping its state in its
// own module store (key "staking") as JSON records (json_record.h):
//   0x21 | consensus address            {"operator", "tokens", "jailed"}: the validator as
//                                        other modules look it up
//   0x22 | operator(20)                 the validator: {"operator", "cons" (hex), "moniker",
//                                        "self_stake", "delegated", "jailed",
//                                        "commission_rate_bps", "availability_score_bps",
//                                        "produced_blocks", "index"}
//   0x31 | delegator(20) | operator(20) a delegation: {"amount", "index", "pending"}
//   0x41 | completion(8) | seq(8)       an unbonding entry, in completion order
//   0x42 | delegator(20) | completion(8) | seq(8)   the same entry, by delegator
//   0x50                                the parameters
//   0x51                                the next unbonding sequence number
// Amounts are wei as decimal text; completion times are Unix seconds, big-endian in keys.
//
// Rewards: every block each bonded validator earns `reward_per_block_wei`, shared by its bonded
// tokens (its own stake and its delegations): its "index" (reward per token, scaled by 10^18)
// grows by reward × 10^18 / tokens. A delegation keeps the index it last settled at and its
// unpaid reward ("pending", scaled by 10^18); settling adds amount × (index − kept index).
// A withdrawal mints the whole wei of the pending reward to the "distribution" module account
// and pays it out; the fraction stays pending. The validator whose turn it is (height modulo
// the number of validators, in operator order) counts the block as produced.
//
// Messages (through the runner, signer = delegator):
//   cosmos.staking.v1beta1.Msg/Delegate    moves the amount from the delegator to
//                                          "bonded_tokens_pool" and bonds it
//   cosmos.staking.v1beta1.Msg/Undelegate  unbonds it into "not_bonded_tokens_pool"; it is paid
//                                          back at the end of the first block at or after
//                                          block time + unbonding_time_seconds
//   cosmos.distribution.v1beta1.Msg/WithdrawDelegatorReward
// Refusals: "validator does not exist" (staking 3), "validator is jailed" (staking 4), "no
// delegation for (address, validator) tuple" (staking 19), "invalid shares amount" (staking
// 18: more than delegated), "invalid coins" for another denomination or a non-positive amount
// (sdk 10), "no delegation distribution info" (distribution 6), and the bank's own.
// Queries: cosmos.staking.v1beta1.Query/{Validators, Validator, DelegatorDelegations,
// DelegatorUnbondingDelegations, Params} and cosmos.distribution.v1beta1.Query/
// {DelegationRewards, DelegationTotalRewards}; each reads only the rows it answers with.
//
// Genesis: {"params": {"unbonding_time_seconds", "reward_per_block_wei", "bond_denom"},
// "validators": [{"operator_address" ("cosmosvaloper1..." or "0x..."), "consensus_address"
// (hex; default: the first 20 bytes of SHA-256 of the operator bytes), "moniker",
// "self_stake", "commission_rate_bps", "availability_score_bps", "jailed"}]}.
//
// The messages need a bank (UseBank) and the three module accounts declared with the account
// service ("bonded_tokens_pool" and "not_bonded_tokens_pool" receive and send,
// "distribution" mints and sends); without a bank they refuse with "staking has no bank".
// Operations that can be made to fail: "GetValidatorByConsAddr", "SetValidator", "Delegate",
// "Undelegate", "WithdrawDelegatorReward", "BeginBlock", "EndBlock".
#pragma once

#include <memory>

#include "platform/chain/bank_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/module.h"
#include "platform/chain/staking_keeper.h"
#include "proto/cosmos/distribution/v1beta1/distribution.zpb.h"
#include "proto/cosmos/staking/v1beta1/query.zpb.h"
#include "proto/cosmos/staking/v1beta1/tx.zpb.h"

namespace zelk::chain::fakes {

inline constexpr std::string_view kBondedPool = "bonded_tokens_pool";
inline constexpr std::string_view kNotBondedPool = "not_bonded_tokens_pool";
inline constexpr std::string_view kDistributionAccount = "distribution";
inline constexpr std::string_view kValoperPrefix = "cosmosvaloper";

class FakeStakingKeeper final : public StakingKeeper,
                                public cosmos::staking::v1beta1::MsgServer,
                                public cosmos::distribution::v1beta1::MsgServer,
                                public Module {
 public:
  FakeStakingKeeper();
  ~FakeStakingKeeper() override;
  FakeStakingKeeper(const FakeStakingKeeper&) = delete;
  FakeStakingKeeper& operator=(const FakeStakingKeeper&) = delete;

  // `bank` must outlive the keeper.
  void UseBank(BankKeeper& bank) { bank_ = &bank; }

  core::Result<std::optional<Validator>> GetValidatorByConsAddr(
      Context& ctx, core::ByteView cons_address) override;
  core::Status SetValidator(Context& ctx, const Validator& validator);

  core::Result<cosmos::staking::v1beta1::MsgDelegateResponse> Delegate(
      const proto::CallContext& ctx, const cosmos::staking::v1beta1::MsgDelegate& msg) override;
  core::Result<cosmos::staking::v1beta1::MsgUndelegateResponse> Undelegate(
      const proto::CallContext& ctx, const cosmos::staking::v1beta1::MsgUndelegate& msg) override;
  core::Result<cosmos::distribution::v1beta1::MsgWithdrawDelegatorRewardResponse>
  WithdrawDelegatorReward(
      const proto::CallContext& ctx,
      const cosmos::distribution::v1beta1::MsgWithdrawDelegatorReward& msg) override;

  std::string_view Name() const override { return "staking"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }
  core::Status RegisterInterfaces(Registries& registries) override;
  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override;
  std::optional<proto::Json> DefaultGenesis() const override;
  core::Status ValidateGenesis(const proto::Json& state) const override;
  core::Status InitGenesis(Context& ctx, const proto::Json& state) override;
  core::Result<proto::Json> ExportGenesis(Context& ctx) override;
  core::Status BeginBlock(Context& ctx) override;
  core::Status EndBlock(Context& ctx) override;

  FailureSwitch& Failures() { return failures_; }

  class StakingQueries;
  class DistributionQueries;

 private:
  friend class StakingQueries;
  friend class DistributionQueries;

  StoreKey key_{"staking"};
  BankKeeper* bank_ = nullptr;
  FailureSwitch failures_;
  std::unique_ptr<StakingQueries> staking_queries_;
  std::unique_ptr<DistributionQueries> distribution_queries_;
};

}  // namespace zelk::chain::fakes
