/*
 * Translates staking and distribution queries on the node into the gateway's JSON answers.
 * AnswerNodeStakingRoute picks the handler by route and, for the per-delegator reads, first turns
 * the query parameter into a bech32 address. Each handler asks one query, passes a failed reply
 * through unchanged and otherwise builds its rows from the decoded answer. Amounts go through Wei,
 * which keeps them as decimal text so that large values lose no precision in JSON numbers.
 */
#include "testing/fakenet/node/node_staking_routes.h"

#include "platform/encoding/bech32.h"
#include "proto/cosmos/distribution/v1beta1/distribution.zpb.h"
#include "proto/cosmos/staking/v1beta1/query.zpb.h"
#include "testing/fakenet/node/block_log.h"
#include "testing/fakenet/node/node_query.h"
#include "testing/fakenet/request_target.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
namespace spb = cosmos::staking::v1beta1;
namespace dpb = cosmos::distribution::v1beta1;

// An unset amount becomes "0", so clients can parse the field without a special case.
std::string Wei(const proto::BigIntField& f) { return f ? core::ToDecimal(*f) : std::string("0"); }

// The "0x" form of an operator text's bytes, empty when it does not decode.
std::string OwnerOf(const std::string& operator_address) {
  auto decoded = encoding::DecodeAndConvert(operator_address);
  // The length check guards the copy below, which writes into a fixed-size array. The text's
  // prefix is not compared, so it is the bytes alone that decide the result.
  if (!decoded || decoded->data.size() != encoding::kAccountAddressLength) return "";
  chain::AccAddress a{};
  std::copy(decoded->data.begin(), decoded->data.end(), a.begin());
  return HexAccount(a);
}

FakeReply Validators(ChainNode& node) {
  auto answer = Ask<spb::QueryValidatorsResponse>(node, "/cosmos.staking.v1beta1.Query/Validators",
                                                  spb::QueryValidatorsRequest{});
  if (!answer) return answer.error();
  json list = json::array();
  for (const spb::Validator& v : answer->Validators) {
    // One flag feeds both "status" and "consensus". A validator that is still unbonding is
    // therefore "inactive", just like an unbonded one; "jailed" is reported separately.
    const bool bonded = v.Status == spb::BondStatus::BOND_STATUS_BONDED;
    list.push_back({{"operator_address", v.OperatorAddress},
                    {"owner_address", OwnerOf(v.OperatorAddress)},
                    {"moniker", v.Description.Moniker},
                    {"status", bonded ? "active" : "inactive"},
                    {"consensus", bonded},
                    {"jailed", v.Jailed},
                    {"tokens", Wei(v.Tokens)},
                    {"self_stake", Wei(v.SelfStake)},
                    {"delegated_stake", Wei(v.DelegatedStake)},
                    {"commission_rate_bps", v.CommissionRateBps},
                    {"availability_score_bps", v.AvailabilityScoreBps},
                    {"produced_blocks", v.ProducedBlocks}});
  }
  return JsonReply(200, {{"validators", list}});
}

// Accepts the address forms ParseAccountAddress reads and normalises them to bech32, which is the
// text the queries send and the replies echo. Text that does not parse, including a missing
// parameter, gives nothing, which the caller turns into a 400.
std::optional<std::string> Delegator(const RequestTarget& t) {
  auto address = ParseAccountAddress(t.Query("delegator"));
  if (!address) return std::nullopt;
  return encoding::AccountAddressToBech32(*address);
}

FakeReply Delegations(ChainNode& node, const std::string& delegator) {
  spb::QueryDelegatorDelegationsRequest ask;
  ask.DelegatorAddr = delegator;
  auto answer = Ask<spb::QueryDelegatorDelegationsResponse>(
      node, "/cosmos.staking.v1beta1.Query/DelegatorDelegations", ask);
  if (!answer) return answer.error();
  json list = json::array();
  for (const spb::DelegationResponse& d : answer->DelegationResponses) {
    // The amount is the delegation's balance in coins, not its count of shares.
    list.push_back({{"validator", d.Delegation.ValidatorAddress},
                    {"amount", Wei(d.Balance.Amount)},
                    {"denom", d.Balance.Denom}});
  }
  return JsonReply(200, {{"delegator", delegator}, {"delegations", list}});
}

FakeReply Unbonding(ChainNode& node, const std::string& delegator) {
  spb::QueryDelegatorUnbondingDelegationsRequest ask;
  ask.DelegatorAddr = delegator;
  auto answer = Ask<spb::QueryDelegatorUnbondingDelegationsResponse>(
      node, "/cosmos.staking.v1beta1.Query/DelegatorUnbondingDelegations", ask);
  if (!answer) return answer.error();
  json list = json::array();
  for (const spb::UnbondingDelegation& u : answer->UnbondingResponses) {
    // Flattens the nested answer to one row per entry: a validator with three pending withdrawals
    // gives three rows that repeat its address, each with its own amount and maturity. An entry
    // without a completion time reports 0.
    for (const spb::UnbondingDelegationEntry& e : u.Entries) {
      list.push_back({{"validator", u.ValidatorAddress},
                      {"amount", Wei(e.Balance)},
                      {"creation_height", e.CreationHeight},
                      {"matures_at_unix", e.CompletionTime ? e.CompletionTime->Seconds : 0}});
    }
  }
  return JsonReply(200, {{"delegator", delegator}, {"entries", list}});
}

FakeReply Rewards(ChainNode& node, const std::string& delegator) {
  dpb::QueryDelegationTotalRewardsRequest ask;
  ask.DelegatorAddress = delegator;
  auto answer = Ask<dpb::QueryDelegationTotalRewardsResponse>(
      node, "/cosmos.distribution.v1beta1.Query/DelegationTotalRewards", ask);
  if (!answer) return answer.error();
  json list = json::array();
  // Each reward is a list of coins, of which the first is reported; an empty list becomes "0", so
  // the validator keeps its row.
  for (const dpb::DelegationDelegatorReward& r : answer->Rewards) {
    list.push_back({{"validator", r.ValidatorAddress},
                    {"amount", r.Reward.empty() ? std::string("0") : Wei(r.Reward.front().Amount)}});
  }
  // Taken from the module's own total instead of being summed from the rows, with the same
  // first-coin rule.
  const std::string total = answer->Total.empty() ? "0" : Wei(answer->Total.front().Amount);
  return JsonReply(200, {{"delegator", delegator}, {"rewards", list}, {"total", total}});
}

}  // namespace

// Any failed query gives nothing and drops the error, so a caller can leave the value out and
// still answer.
std::optional<int64_t> NodeUnbondingSeconds(ChainNode& node) {
  auto answer = Ask<spb::QueryParamsResponse>(node, "/cosmos.staking.v1beta1.Query/Params",
                                              spb::QueryParamsRequest{});
  if (!answer) return std::nullopt;
  return answer->Params.UnbondingTimeSeconds;
}

std::optional<FakeReply> AnswerNodeStakingRoute(ChainNode& node, const RouteMatch& match,
                                                const FakeRequest& request) {
  const std::string& r = match.route;
  // Answered before the delegator is parsed, since this route takes none.
  if (r == "GET /validators") return Validators(node);
  // Other routes must leave here with nothing, so that the caller can tell "not mine" from an
  // error; parsing the delegator first would answer them with a 400.
  if (r != "GET /validators/delegations" && r != "GET /validators/unbonding" &&
      r != "GET /validators/rewards") {
    return std::nullopt;
  }
  const RequestTarget t = SplitTarget(request.target);
  auto delegator = Delegator(t);
  if (!delegator) return ErrorReply(400, "invalid delegator address");
  if (r == "GET /validators/delegations") return Delegations(node, *delegator);
  if (r == "GET /validators/unbonding") return Unbonding(node, *delegator);
  // Rewards is what remains after the checks above. A route added to the earlier condition needs
  // its own branch before this line, or it would be answered with rewards.
  return Rewards(node, *delegator);
}

}  // namespace zelk::fakenet
