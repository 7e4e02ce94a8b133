// The staking fake's message handlers: delegation, unbonding and reward withdrawal
// (fake_staking_keeper.h).
#include <nlohmann/json.hpp>

#include "platform/chain/coin_proto.h"
#include "platform/chain/context.h"
#include "platform/chain/event.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/fakes/fake_staking_keeper.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/fakes/staking_records.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {
namespace {

namespace stk = staking;
namespace spb = cosmos::staking::v1beta1;
namespace dpb = cosmos::distribution::v1beta1;

// What the three handlers share: the parsed addresses and a working copy of the operator row.
// Changes to the copy reach the store only through PutValidator.
struct StakeCall {
  AccAddress delegator{};
  AccAddress op{};
  proto::Json validator;
};

// The delegator and the existing validator of a message.
core::Result<StakeCall> ReadCall(KVStore& store, std::string_view delegator,
                                 std::string_view validator) {
  StakeCall c;
  auto d = encoding::AccountAddressFromBech32(delegator);
  // Parse failures are wrapped in the framework's invalid-address error, so the sender gets a
  // registered code. Store errors further down pass through as they are.
  if (!d) return core::Fail(kErrInvalidAddress.Wrap("invalid delegator address: " + d.error().Text()));
  c.delegator = *d;
  auto op = stk::OperatorFrom(validator);
  if (!op) return core::Fail(kErrInvalidAddress.Wrap(op.error().Text()));
  c.op = *op;
  ASSIGN_OR_RETURN(std::optional<proto::Json> v, stk::LoadValidator(store, c.op));
  if (!v) return core::Fail(stk::kErrNoValidator.Err());
  c.validator = std::move(*v);
  return c;
}

// A positive amount of the bond denomination.
core::Result<Coins> StakeAmount(const cosmos::base::v1beta1::Coin& coin, const stk::Params& p) {
  auto c = CoinFromProto(coin);
  if (!c) return core::Fail(kErrInvalidCoins.Wrap(c.error().Text()));
  // The denomination is checked before the sign, so a zero amount of a foreign coin is reported as
  // a wrong denomination.
  if (c->denom != p.bond_denom) {
    return core::Fail(kErrInvalidCoins.Wrap("invalid coin denomination: got " + c->denom +
                                            ", expected " + p.bond_denom));
  }
  if (!c->amount.IsPositive()) return core::Fail(kErrInvalidCoins.Wrap("invalid delegation amount"));
  // One coin with a positive amount, which is why callers can take List().front() without checking
  // for an empty list.
  return Coins::Of(c->denom, c->amount);
}

// Writes the validator's bonded tokens into both of its records.
core::Status PutValidator(FakeStakingKeeper& keeper, Context& ctx, KVStore& store,
                          const AccAddress& op, const proto::Json& v) {
  // The caller must have updated "delegated" in v already, since the token count is worked out
  // from it: a self stake of 1000 with 300 delegated gives 1300 in the consensus row. A failure
  // set for "SetValidator" surfaces here and fails the handler.
  RETURN_IF_ERROR(PutJson(store, stk::ValidatorKey(op), v));
  ASSIGN_OR_RETURN(core::BigInt self, stk::AmountAt(v, "self_stake"));
  ASSIGN_OR_RETURN(core::BigInt delegated, stk::AmountAt(v, "delegated"));
  ASSIGN_OR_RETURN(Int tokens, Int::FromBigInt(self + delegated));
  ASSIGN_OR_RETURN(core::Bytes cons, core::HexDecode(v.value("cons", "")));
  return keeper.SetValidator(ctx, Validator{v.value("operator", ""), cons, tokens,
                                            v.value("jailed", false)});
}

// Handlers pass the validator as OperatorText, so events spell an operator one way whatever text
// the message used; the delegator is the message's own text. The amount is a bare number of wei.
void EmitStake(Context& ctx, std::string_view type, const std::string& delegator,
               const std::string& validator, const std::string& amount) {
  ctx.EventManager().Emit(Event{std::string(type),
                                {{"delegator", delegator, true},
                                 {"validator", validator, true},
                                 {"amount", amount, true}}});
}

}  // namespace

// Takes the coins, settles the reward earned so far, then raises the delegation and the
// validator's total by the same amount. That total divides the reward in BeginBlock, so the new
// stake counts from the next block start.
core::Result<spb::MsgDelegateResponse> FakeStakingKeeper::Delegate(const proto::CallContext& call,
                                                                   const spb::MsgDelegate& msg) {
  RETURN_IF_ERROR(failures_.Check("Delegate"));
  if (bank_ == nullptr) return core::Fail("staking has no bank");
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(stk::Params params, stk::LoadParams(store));
  ASSIGN_OR_RETURN(StakeCall c, ReadCall(store, msg.DelegatorAddress, msg.ValidatorAddress));
  // Only new stake is refused for a jailed validator; unbonding and withdrawal stay open.
  if (c.validator.value("jailed", false)) return core::Fail(stk::kErrValidatorJailed.Err());
  ASSIGN_OR_RETURN(Coins coins, StakeAmount(msg.Amount, params));
  // Runs before any row is written, so a delegator who cannot pay leaves the staking records
  // untouched.
  RETURN_IF_ERROR(bank_->SendCoinsFromAccountToModule(ctx, c.delegator, kBondedPool, coins));
  const core::BigInt added = coins.List().front().amount.Big();

  ASSIGN_OR_RETURN(std::optional<proto::Json> stored,
                   stk::LoadDelegation(store, c.delegator, c.op));
  // A first delegation starts with amount 0, so settling it adds 0 × index = 0 and it gains
  // nothing from rewards earned before it existed.
  proto::Json d = stored ? *stored : proto::Json{{"amount", "0"}, {"index", "0"}, {"pending", "0"}};
  // Has to use the old amount. With 100 staked, a kept index of 2 × 10^18 and a validator index of
  // 5 × 10^18, it adds 300 × 10^18, or 300 wei; raising the amount to 150 first would credit 450.
  ASSIGN_OR_RETURN(core::BigInt pending, stk::SettledPending(d, c.validator));
  ASSIGN_OR_RETURN(core::BigInt amount, stk::AmountAt(d, "amount"));
  d["amount"] = core::ToDecimal(amount + added);
  // Moving the kept index up to the validator's stops the same stretch from being paid again at
  // the next settlement.
  d["index"] = c.validator.value("index", "0");
  d["pending"] = core::ToDecimal(pending);
  RETURN_IF_ERROR(PutJson(store, stk::DelegationKey(c.delegator, c.op), d));
  ASSIGN_OR_RETURN(core::BigInt delegated, stk::AmountAt(c.validator, "delegated"));
  c.validator["delegated"] = core::ToDecimal(delegated + added);
  RETURN_IF_ERROR(PutValidator(*this, ctx, store, c.op, c.validator));
  EmitStake(ctx, "delegate", msg.DelegatorAddress, stk::OperatorText(c.op), core::ToDecimal(added));
  return spb::MsgDelegateResponse();
}

// Reverses Delegate in the records at once, but the coins only change pools here; EndBlock pays
// them out from the queue entry written below.
core::Result<spb::MsgUndelegateResponse> FakeStakingKeeper::Undelegate(
    const proto::CallContext& call, const spb::MsgUndelegate& msg) {
  RETURN_IF_ERROR(failures_.Check("Undelegate"));
  if (bank_ == nullptr) return core::Fail("staking has no bank");
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(stk::Params params, stk::LoadParams(store));
  ASSIGN_OR_RETURN(StakeCall c, ReadCall(store, msg.DelegatorAddress, msg.ValidatorAddress));
  ASSIGN_OR_RETURN(Coins coins, StakeAmount(msg.Amount, params));
  const core::BigInt taken = coins.List().front().amount.Big();
  ASSIGN_OR_RETURN(std::optional<proto::Json> stored,
                   stk::LoadDelegation(store, c.delegator, c.op));
  if (!stored) return core::Fail(stk::kErrNoDelegation.Err());
  proto::Json d = *stored;
  ASSIGN_OR_RETURN(core::BigInt amount, stk::AmountAt(d, "amount"));
  // Taking exactly the whole amount is allowed.
  if (taken > amount) return core::Fail(stk::kErrBadShares.Err());
  // Settled on the full amount, so the part being unbonded keeps the reward it earned up to now.
  ASSIGN_OR_RETURN(core::BigInt pending, stk::SettledPending(d, c.validator));
  d["amount"] = core::ToDecimal(amount - taken);
  d["index"] = c.validator.value("index", "0");
  d["pending"] = core::ToDecimal(pending);
  // A delegation fully unbonded stays while it has rewards to withdraw.
  if ((amount - taken).is_zero() && pending.is_zero()) {
    RETURN_IF_ERROR(store.Delete(stk::DelegationKey(c.delegator, c.op)));
  } else {
    RETURN_IF_ERROR(PutJson(store, stk::DelegationKey(c.delegator, c.op), d));
  }
  ASSIGN_OR_RETURN(core::BigInt delegated, stk::AmountAt(c.validator, "delegated"));
  // Mirrors the addition in Delegate, so the validator's total stays the sum of its delegations.
  c.validator["delegated"] = core::ToDecimal(delegated - taken);
  RETURN_IF_ERROR(PutValidator(*this, ctx, store, c.op, c.validator));
  // EndBlock pays from the not-bonded pool, so the coins must be there before the entry falls due.
  RETURN_IF_ERROR(bank_->SendCoinsFromModuleToModule(ctx, kBondedPool, kNotBondedPool, coins));

  ASSIGN_OR_RETURN(std::optional<proto::Json> seq_record, GetJson(store, core::Bytes{stk::kSeqKey}));
  // One counter serves all delegators and starts at 0. It keeps keys distinct: two unbondings in
  // one block share a completion time, and without it the second would overwrite the first.
  const uint64_t seq = seq_record ? seq_record->value("next", uint64_t{0}) : 0;
  RETURN_IF_ERROR(PutJson(store, core::Bytes{stk::kSeqKey}, proto::Json{{"next", seq + 1}}));
  // At block time 1000 with an unbonding time of 60 this is 1060. With an unbonding time of 0 the
  // entry is already due at the end of the same block.
  const int64_t completion = ctx.BlockTime() + params.unbonding_time_seconds;
  // EndBlock pays from "delegator", "amount" and "denom", so renaming one of these means changing
  // it there too.
  proto::Json entry = {{"delegator", msg.DelegatorAddress},
                       {"validator", stk::OperatorText(c.op)},
                       {"amount", core::ToDecimal(taken)},
                       {"denom", params.bond_denom},
                       {"creation_height", ctx.BlockHeight()},
                       {"completion_time", completion}};
  // Big-endian makes byte order match number order, which the range scan in EndBlock relies on.
  const core::Bytes when = stk::BigEndian64(uint64_t(completion));
  const core::Bytes order = stk::BigEndian64(seq);
  RETURN_IF_ERROR(PutJson(store, RecordKey(stk::kQueuePrefix, {when, order}), entry));
  // EndBlock rebuilds this key from the queue key to delete it, so time and sequence must stay
  // last and in this order.
  RETURN_IF_ERROR(
      PutJson(store, RecordKey(stk::kDelegatorQueuePrefix, {c.delegator, when, order}), entry));
  EmitStake(ctx, "unbond", msg.DelegatorAddress, stk::OperatorText(c.op), core::ToDecimal(taken));
  spb::MsgUndelegateResponse response;
  zelk::wkt::Timestamp at;
  at.Seconds = completion;
  response.CompletionTime = at;
  response.Amount = CoinToProto(coins.List().front());
  return response;
}

// Settles the delegation, pays out the whole wei and keeps the fraction. With less than one wei
// due it still succeeds: the bank is not called, the response has no coins, and the event reports
// 0.
core::Result<dpb::MsgWithdrawDelegatorRewardResponse> FakeStakingKeeper::WithdrawDelegatorReward(
    const proto::CallContext& call, const dpb::MsgWithdrawDelegatorReward& msg) {
  RETURN_IF_ERROR(failures_.Check("WithdrawDelegatorReward"));
  if (bank_ == nullptr) return core::Fail("staking has no bank");
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(stk::Params params, stk::LoadParams(store));
  ASSIGN_OR_RETURN(StakeCall c, ReadCall(store, msg.DelegatorAddress, msg.ValidatorAddress));
  ASSIGN_OR_RETURN(std::optional<proto::Json> stored,
                   stk::LoadDelegation(store, c.delegator, c.op));
  if (!stored) return core::Fail(stk::kErrNoDistribution.Err());
  proto::Json d = *stored;
  ASSIGN_OR_RETURN(core::BigInt pending, stk::SettledPending(d, c.validator));
  // Division drops the fraction: a pending 2.75 × 10^18 pays 2 wei and leaves 0.75 × 10^18, which
  // counts towards a later withdrawal.
  const core::BigInt reward = pending / stk::RewardScale();
  const core::BigInt rest = pending - reward * stk::RewardScale();
  ASSIGN_OR_RETURN(core::BigInt amount, stk::AmountAt(d, "amount"));
  d["index"] = c.validator.value("index", "0");
  d["pending"] = core::ToDecimal(rest);
  // A row with no stake and no remainder has nothing left to earn or pay. With stake at zero and a
  // fraction remaining, the row stays.
  if (amount.is_zero() && rest.is_zero()) {
    RETURN_IF_ERROR(store.Delete(stk::DelegationKey(c.delegator, c.op)));
  } else {
    RETURN_IF_ERROR(PutJson(store, stk::DelegationKey(c.delegator, c.op), d));
  }
  dpb::MsgWithdrawDelegatorRewardResponse response;
  if (reward.sign() > 0) {
    ASSIGN_OR_RETURN(Int paid, Int::FromBigInt(reward));
    ASSIGN_OR_RETURN(Coins coins, Coins::Of(params.bond_denom, paid));
    // Rewards are new supply, not taken from either pool, and the module account must hold them
    // before it can send.
    RETURN_IF_ERROR(bank_->MintCoins(ctx, kDistributionAccount, coins));
    RETURN_IF_ERROR(bank_->SendCoinsFromModuleToAccount(ctx, kDistributionAccount, c.delegator,
                                                       coins));
    response.Amount = CoinsToProto(coins);
  }
  EmitStake(ctx, "withdraw_rewards", msg.DelegatorAddress, stk::OperatorText(c.op),
            core::ToDecimal(reward));
  return response;
}

}  // namespace zelk::chain::fakes
