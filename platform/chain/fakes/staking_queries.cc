/*
 * Answers the staking and distribution queries from the JSON records in the fake keeper's store,
 * without writing anything back. Each handler unwraps the chain context from the call, decodes the
 * request's addresses if it has any, and opens the store with the keeper's key. Single records are
 * loaded by exact key, and lists come from prefix scans, so rows follow key order. Rewards are
 * worked out at query time from a delegation record and its validator's current index.
 */
#include "platform/chain/fakes/staking_queries.h"

#include <nlohmann/json.hpp>

#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/fakes/staking_records.h"
#include "platform/chain/query_status.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {
namespace {

namespace stk = staking;
namespace spb = cosmos::staking::v1beta1;
namespace dpb = cosmos::distribution::v1beta1;

core::Error BadQueryAddress(const core::Error& why) {
  return QueryStatusError(kGrpcInvalidArgument, why.Text());
}

// The jailed flag alone decides the status, so a validator is either bonded or unbonded here.
// Shares equal tokens one for one: a self stake of 100 and 50 delegated give 150 tokens and 150
// shares.
core::Result<spb::Validator> ValidatorOf(const proto::Json& v) {
  spb::Validator out;
  out.OperatorAddress = v.value("operator", "");
  out.Jailed = v.value("jailed", false);
  out.Status = out.Jailed ? spb::BondStatus::BOND_STATUS_UNBONDED
                          : spb::BondStatus::BOND_STATUS_BONDED;
  // A missing amount counts as 0, but text that is not a number is an error, which also fails a
  // whole Validators listing.
  ASSIGN_OR_RETURN(core::BigInt self, stk::AmountAt(v, "self_stake"));
  ASSIGN_OR_RETURN(core::BigInt delegated, stk::AmountAt(v, "delegated"));
  out.Tokens = self + delegated;
  out.DelegatorShares = self + delegated;
  out.Description.Moniker = v.value("moniker", "");
  out.ConsensusAddress = v.value("cons", "");
  out.SelfStake = self;
  out.DelegatedStake = delegated;
  out.CommissionRateBps = v.value("commission_rate_bps", uint32_t{0});
  out.AvailabilityScoreBps = v.value("availability_score_bps", uint32_t{0});
  out.ProducedBlocks = v.value("produced_blocks", uint64_t{0});
  return out;
}

// The row must hold JSON text, as PutJson writes it: this parse reports bad text by exception, not
// through a Result.
proto::Json RecordAt(const Iterator& it) {
  return proto::Json::parse(std::string(it.Value().begin(), it.Value().end()));
}

// The operator bytes at the end of a delegation key: prefix, delegator(20), operator(20).
AccAddress OperatorOfKey(core::ByteView key) {
  AccAddress op{};
  // In a 41-byte delegation key this takes bytes 21 to 40.
  std::copy(key.end() - op.size(), key.end(), op.begin());
  return op;
}

}  // namespace

core::Result<spb::QueryValidatorsResponse> FakeStakingKeeper::StakingQueries::Validators(
    const proto::CallContext& call, const spb::QueryValidatorsRequest& request) {
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(keeper_.key_);
  spb::QueryValidatorsResponse response;
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{stk::kValidatorPrefix}));
  for (; it->Valid(); it->Next()) {
    ASSIGN_OR_RETURN(spb::Validator v, ValidatorOf(RecordAt(*it)));
    const bool bonded = v.Status == spb::BondStatus::BOND_STATUS_BONDED;
    // Only these two texts filter. Any other status, the empty one included, returns validators of
    // both kinds.
    if (request.Status == "BOND_STATUS_BONDED" && !bonded) continue;
    if (request.Status == "BOND_STATUS_UNBONDED" && bonded) continue;
    response.Validators.push_back(std::move(v));
  }
  RETURN_IF_ERROR(it->Close());
  return response;
}

core::Result<spb::QueryValidatorResponse> FakeStakingKeeper::StakingQueries::Validator(
    const proto::CallContext& call, const spb::QueryValidatorRequest& request) {
  Context& ctx = UnwrapContext(call);
  // Both address forms that OperatorFrom reads are accepted, and both lead to the same 20-byte
  // key.
  auto op = stk::OperatorFrom(request.ValidatorAddr);
  if (!op) return core::Fail(BadQueryAddress(op.error()));
  GasKVStore store = ctx.KVStore(keeper_.key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> v, stk::LoadValidator(store, *op));
  if (!v) {
    return core::Fail(QueryStatusError(kGrpcNotFound, "validator " + request.ValidatorAddr +
                                                          " not found"));
  }
  spb::QueryValidatorResponse response;
  ASSIGN_OR_RETURN(response.Validator, ValidatorOf(*v));
  return response;
}

core::Result<spb::QueryDelegatorDelegationsResponse>
FakeStakingKeeper::StakingQueries::DelegatorDelegations(
    const proto::CallContext& call, const spb::QueryDelegatorDelegationsRequest& request) {
  Context& ctx = UnwrapContext(call);
  auto delegator = encoding::AccountAddressFromBech32(request.DelegatorAddr);
  if (!delegator) return core::Fail(BadQueryAddress(delegator.error()));
  GasKVStore store = ctx.KVStore(keeper_.key_);
  // Delegation records are read only for their amount; the denomination of every balance comes
  // from the parameters.
  ASSIGN_OR_RETURN(stk::Params params, stk::LoadParams(store));
  spb::QueryDelegatorDelegationsResponse response;
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(RecordKey(stk::kDelegationPrefix, {*delegator})));
  for (; it->Valid(); it->Next()) {
    const proto::Json d = RecordAt(*it);
    ASSIGN_OR_RETURN(core::BigInt amount, stk::AmountAt(d, "amount"));
    if (amount.is_zero()) continue;  // kept for its unpaid rewards alone
    spb::DelegationResponse row;
    // The prefix holds the delegator's bytes, so each scanned row belongs to the requested address
    // and its text can be echoed.
    row.Delegation.DelegatorAddress = request.DelegatorAddr;
    row.Delegation.ValidatorAddress = stk::OperatorText(OperatorOfKey(it->Key()));
    // One share is worth one token, so shares and balance carry the same number.
    row.Delegation.Shares = amount;
    row.Balance.Denom = params.bond_denom;
    row.Balance.Amount = amount;
    response.DelegationResponses.push_back(std::move(row));
  }
  RETURN_IF_ERROR(it->Close());
  return response;
}

core::Result<spb::QueryDelegatorUnbondingDelegationsResponse>
FakeStakingKeeper::StakingQueries::DelegatorUnbondingDelegations(
    const proto::CallContext& call, const spb::QueryDelegatorUnbondingDelegationsRequest& request) {
  Context& ctx = UnwrapContext(call);
  auto delegator = encoding::AccountAddressFromBech32(request.DelegatorAddr);
  if (!delegator) return core::Fail(BadQueryAddress(delegator.error()));
  GasKVStore store = ctx.KVStore(keeper_.key_);
  spb::QueryDelegatorUnbondingDelegationsResponse response;
  // Maps a validator's text to the position of its group in UnbondingResponses. A position stays
  // valid when push_back reallocates the vector, where a pointer or reference would not.
  std::map<std::string, size_t> by_validator;
  ASSIGN_OR_RETURN(auto it,
                   store.PrefixAscending(RecordKey(stk::kDelegatorQueuePrefix, {*delegator})));
  for (; it->Valid(); it->Next()) {
    const proto::Json e = RecordAt(*it);
    const std::string validator = e.value("validator", "");
    // The current size is the position a new group will take; for a known validator try_emplace
    // keeps the old one. Entries for A, B, A get positions 0, 1, 0, giving two groups, the first
    // with two entries.
    auto [slot, fresh] = by_validator.try_emplace(validator, response.UnbondingResponses.size());
    if (fresh) {
      spb::UnbondingDelegation u;
      u.DelegatorAddress = request.DelegatorAddr;
      u.ValidatorAddress = validator;
      response.UnbondingResponses.push_back(std::move(u));
    }
    spb::UnbondingDelegationEntry entry;
    entry.CreationHeight = e.value("creation_height", int64_t{0});
    zelk::wkt::Timestamp at;
    at.Seconds = e.value("completion_time", int64_t{0});
    entry.CompletionTime = at;
    ASSIGN_OR_RETURN(core::BigInt amount, stk::AmountAt(e, "amount"));
    // The queue record is read for one amount, so the initial and the current balance are equal.
    entry.InitialBalance = amount;
    entry.Balance = amount;
    response.UnbondingResponses[slot->second].Entries.push_back(std::move(entry));
  }
  RETURN_IF_ERROR(it->Close());
  return response;
}

core::Result<spb::QueryParamsResponse> FakeStakingKeeper::StakingQueries::Params(
    const proto::CallContext& call, const spb::QueryParamsRequest&) {
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(keeper_.key_);
  ASSIGN_OR_RETURN(stk::Params params, stk::LoadParams(store));
  spb::QueryParamsResponse response;
  response.Params.UnbondingTimeSeconds = params.unbonding_time_seconds;
  // A constant, not a stored parameter: changing the parameter record does not change it.
  response.Params.MaxValidators = 100;
  response.Params.BondDenom = params.bond_denom;
  return response;
}

core::Result<dpb::QueryDelegationRewardsResponse>
FakeStakingKeeper::DistributionQueries::DelegationRewards(
    const proto::CallContext& call, const dpb::QueryDelegationRewardsRequest& request) {
  Context& ctx = UnwrapContext(call);
  auto delegator = encoding::AccountAddressFromBech32(request.DelegatorAddress);
  if (!delegator) return core::Fail(BadQueryAddress(delegator.error()));
  auto op = stk::OperatorFrom(request.ValidatorAddress);
  if (!op) return core::Fail(BadQueryAddress(op.error()));
  GasKVStore store = ctx.KVStore(keeper_.key_);
  ASSIGN_OR_RETURN(stk::Params params, stk::LoadParams(store));
  ASSIGN_OR_RETURN(std::optional<proto::Json> v, stk::LoadValidator(store, *op));
  // Unlike Validator, this reports a missing validator with the staking module's own error rather
  // than gRPC NotFound. The validator is checked first, so when both records are missing the
  // caller sees this error.
  if (!v) return core::Fail(stk::kErrNoValidator.Err());
  ASSIGN_OR_RETURN(std::optional<proto::Json> d, stk::LoadDelegation(store, *delegator, *op));
  if (!d) return core::Fail(stk::kErrNoDelegation.Err());
  ASSIGN_OR_RETURN(core::BigInt pending, stk::SettledPending(*d, *v));
  dpb::QueryDelegationRewardsResponse response;
  cosmos::base::v1beta1::Coin coin;
  coin.Denom = params.bond_denom;
  // Pending rewards are scaled by 10^18 and the division drops the fraction: 2500000000000000000
  // becomes 2. A reward below one unit is still returned, as a coin of amount 0.
  coin.Amount = pending / stk::RewardScale();
  response.Rewards.push_back(std::move(coin));
  return response;
}

core::Result<dpb::QueryDelegationTotalRewardsResponse>
FakeStakingKeeper::DistributionQueries::DelegationTotalRewards(
    const proto::CallContext& call, const dpb::QueryDelegationTotalRewardsRequest& request) {
  Context& ctx = UnwrapContext(call);
  auto delegator = encoding::AccountAddressFromBech32(request.DelegatorAddress);
  if (!delegator) return core::Fail(BadQueryAddress(delegator.error()));
  GasKVStore store = ctx.KVStore(keeper_.key_);
  ASSIGN_OR_RETURN(stk::Params params, stk::LoadParams(store));
  dpb::QueryDelegationTotalRewardsResponse response;
  core::BigInt total(0);
  // The rows are copied out and the iterator closed before the loop below reads validators, so no
  // lookup runs while the scan is open.
  std::vector<std::pair<AccAddress, proto::Json>> delegations;
  {
    ASSIGN_OR_RETURN(auto it,
                     store.PrefixAscending(RecordKey(stk::kDelegationPrefix, {*delegator})));
    for (; it->Valid(); it->Next()) delegations.push_back({OperatorOfKey(it->Key()), RecordAt(*it)});
    RETURN_IF_ERROR(it->Close());
  }
  for (const auto& [op, d] : delegations) {
    ASSIGN_OR_RETURN(std::optional<proto::Json> v, stk::LoadValidator(store, op));
    // A delegation whose validator record is gone is left out of the list and the total, where
    // DelegationRewards would fail.
    if (!v) continue;
    ASSIGN_OR_RETURN(core::BigInt pending, stk::SettledPending(d, *v));
    // Rounding down happens per delegation, before the sum, so the total matches the rows: two
    // pending rewards of 1.5 units give 1 + 1 = 2, not 3.
    const core::BigInt reward = pending / stk::RewardScale();
    dpb::DelegationDelegatorReward row;
    row.ValidatorAddress = stk::OperatorText(op);
    cosmos::base::v1beta1::Coin coin;
    coin.Denom = params.bond_denom;
    coin.Amount = reward;
    row.Reward.push_back(std::move(coin));
    response.Rewards.push_back(std::move(row));
    total += reward;
  }
  cosmos::base::v1beta1::Coin sum;
  sum.Denom = params.bond_denom;
  sum.Amount = total;
  // The total holds one coin even when there are no delegations; its amount is then 0.
  response.Total.push_back(std::move(sum));
  return response;
}

}  // namespace zelk::chain::fakes
