/*
 * Brings miners into the registry and changes their stake or capacity afterwards. RegisterMiner
 * looks up the signer's address first and hands an active or draining miner to topUpMinerStake,
 * while an unknown address goes through the policy checks and gets a new id. AdjustMinerCapacity
 * changes the declared capacity of an active miner. The methods share one pattern: load the record
 * or build it, move fees or stake through the economics adapter, then store the whole record with
 * SetMiner, which also keeps the derived counters in step.
 */
#include "x/storage/keeper/registry/miners/miner_registration.h"

#include <limits>
#include <string>

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

std::string_view MinerStatusText(uint8_t status) {
  std::string_view name = MinerStatusName(status);
  return name.empty() ? std::string_view("unknown") : name;
}

core::Result<MsgRegisterMinerResponse> RegisterMiner(const Keeper& k, chain::Context& ctx,
                                                     const MsgRegisterMiner& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg.Signer));
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(MinerPolicyTerms policy, economics->MinerPolicy(ctx));
  // An absent stake becomes zero, which both the top-up and the new registration refuse.
  const core::BigInt stake = msg.Stake ? *msg.Stake : core::BigInt(0);
  ASSIGN_OR_RETURN(Found<Miner> existing, GetMinerByAddress(k, ctx, signer.address));
  // Decided before the minimum checks, so a top-up is not measured against the minimum stake or
  // capacity and pays no registration fee. A record found in any other state, such as exiting,
  // bars the address from registering.
  if (existing.found) {
    const uint8_t status = existing.value.Status;
    if (status == kMinerStatusActive || status == kMinerStatusDraining) {
      return topUpMinerStake(k, ctx, signer, msg, stake, std::move(existing.value));
    }
    return core::Fail(Wrapf(ErrMinerStateForbids(), "miner status %s cannot register",
                            {MinerStatusText(status)}));
  }
  const core::BigInt min_stake = AmountOrZero(policy.min_stake);
  // The sign test matters when the policy minimum is 0: a stake of 0 is not below 0 and would
  // otherwise pass.
  if (stake.sign() <= 0 || stake < min_stake) {
    return core::Fail(Wrapf(ErrMinerStakeBelowMinimum(), "stake %s below minimum %s",
                            {stake.str(), min_stake.str()}));
  }
  if (msg.CapacityBytes < policy.min_capacity_bytes) {
    return core::Fail(Wrapf(ErrMinerCapacityInsufficient(), "capacity %d bytes below minimum %d",
                            {Dec(msg.CapacityBytes), Dec(policy.min_capacity_bytes)}));
  }
  core::Bytes public_key;
  const std::string_view key_text = core::TrimSpace(msg.PublicKey);
  // The key is optional, and text of nothing but whitespace counts as none; a later top-up can
  // still supply it.
  if (!key_text.empty()) {
    ASSIGN_OR_RETURN(public_key, validateMinerPublicKey(signer.address, key_text));
  }
  if (policy.register_fee.sign() > 0) {
    RETURN_IF_ERROR(economics->ChargeLifecycleService(ctx, signer.address, policy.register_fee));
  }
  RETURN_IF_ERROR(economics->EscrowMinerStake(ctx, signer.address, stake));
  // The id is taken once the checks and charges have succeeded. The audit weight rebuild needs a
  // record for every id up to the high-water mark, so the SetMiner below must follow or the whole
  // message must fail.
  ASSIGN_OR_RETURN(uint32_t id, NextMinerID(k, ctx));
  Miner m;
  m.SchemaVersion = 2;
  m.MinerID = id;
  m.Address = signer.address;
  m.PublicKey = std::move(public_key);
  m.Endpoint = msg.Endpoint;
  m.Status = kMinerStatusActive;
  m.RegisteredHeight = static_cast<uint64_t>(ctx.BlockHeight());
  m.CapacityBytes = msg.CapacityBytes;
  m.ActiveNextSeq = 1;
  m.Stake = stake;
  RETURN_IF_ERROR(SetMiner(k, ctx, m));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.register_miner", {}}
                              .Add("miner_id", Dec(id))
                              .Add("stake_wei", stake.str()));
  MsgRegisterMinerResponse resp;
  resp.MinerId = id;
  resp.Status = "active";
  return resp;
}

// The capacity in the message is ignored here; AdjustMinerCapacity is the way to change it.
core::Result<MsgRegisterMinerResponse> topUpMinerStake(const Keeper& k, chain::Context& ctx,
                                                       const MinerSigner& signer,
                                                       const MsgRegisterMiner& msg,
                                                       const core::BigInt& amount, Miner miner) {
  if (amount.sign() <= 0) {
    return core::Fail(Wrapf(ErrMinerStakeBelowMinimum(), "top-up amount must be positive"));
  }
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  RETURN_IF_ERROR(economics->EscrowMinerStake(ctx, signer.address, amount));
  // The amount is added to the stake, it does not replace it: 100 held and 25 sent give 125, and
  // the event reports both 25 and 125.
  const core::BigInt total = AmountOrZero(miner.Stake) + amount;
  miner.Stake = total;
  if (!msg.Endpoint.empty()) miner.Endpoint = msg.Endpoint;
  const std::string_view key_text = core::TrimSpace(msg.PublicKey);
  // Once a key is stored, one sent with a top-up is ignored without being validated, so a top-up
  // cannot replace a key or fail because of it.
  if (miner.PublicKey.empty() && !key_text.empty()) {
    ASSIGN_OR_RETURN(miner.PublicKey, validateMinerPublicKey(signer.address, key_text));
  }
  RETURN_IF_ERROR(SetMiner(k, ctx, miner));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.miner_stake_topped_up", {}}
                              .Add("miner_id", Dec(miner.MinerID))
                              .Add("added_wei", amount.str())
                              .Add("stake_wei", total.str()));
  MsgRegisterMinerResponse resp;
  resp.MinerId = miner.MinerID;
  // A top-up leaves the status alone, so a draining miner stays draining and the response says so.
  resp.Status = std::string(MinerStatusText(miner.Status));
  return resp;
}

core::Result<MsgAdjustCapacityResponse> AdjustMinerCapacity(const Keeper& k, chain::Context& ctx,
                                                            const MsgAdjustCapacity& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg.Signer));
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<Miner> found, GetMinerByAddress(k, ctx, signer.address));
  if (!found.found) return core::Fail(ErrMinerNotFound());
  Miner& m = found.value;
  // Stricter than the top-up: a draining miner may add stake but may not change its capacity.
  if (m.Status != kMinerStatusActive) {
    return core::Fail(Wrapf(ErrMinerNotActive(), "miner status %s", {MinerStatusText(m.Status)}));
  }
  ASSIGN_OR_RETURN(MinerPolicyTerms policy, economics->MinerPolicy(ctx));
  if (msg.NewCapacityBytes < policy.min_capacity_bytes) {
    return core::Fail(Wrapf(ErrMinerCapacityInsufficient(), "capacity %d bytes below minimum %d",
                            {Dec(msg.NewCapacityBytes), Dec(policy.min_capacity_bytes)}));
  }
  // Tests for wrap-around before the sum is trusted. With UsedBytes at 2^64 - 11 and ReservedBytes
  // at 20, 20 exceeds the 10 left, and the wrapped sum of 9 would let almost any capacity through.
  const bool overflow = m.ReservedBytes > std::numeric_limits<uint64_t>::max() - m.UsedBytes;
  const uint64_t committed = m.ReservedBytes + m.UsedBytes;  // wraps only when `overflow`
  if (overflow || msg.NewCapacityBytes < committed) {
    // Summed as big integers so that the error shows the true total even when the 64-bit sum
    // wrapped.
    const std::string sum =
        (core::BigInt(m.ReservedBytes) + core::BigInt(m.UsedBytes)).str();
    return core::Fail(Wrapf(ErrMinerCapacityInsufficient(), "capacity %d below committed bytes %d",
                            {Dec(msg.NewCapacityBytes), sum}));
  }
  // Charged after the capacity checks, and also when the new capacity equals the current one.
  if (policy.adjust_fee.sign() > 0) {
    RETURN_IF_ERROR(economics->ChargeLifecycleService(ctx, signer.address, policy.adjust_fee));
  }
  m.CapacityBytes = msg.NewCapacityBytes;
  RETURN_IF_ERROR(SetMiner(k, ctx, m));
  MsgAdjustCapacityResponse resp;
  resp.MinerId = m.MinerID;
  resp.CapacityBytes = m.CapacityBytes;
  return resp;
}

}  // namespace zelk::storage::keeper
