// The spend rules of the miner registry's messages.
#include <limits>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/registry/miners/miner_exit.h"
#include "x/storage/keeper/registry/miners/miner_registration.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/keeper/service/agent_hooks/spend_rules.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// The signer's miner record, which must exist.
core::Result<Miner> signerMiner(const Keeper& k, chain::Context& ctx, std::string_view signer_text) {
  // The signer is parsed and the adapter's presence checked before the miner is read, which fixes
  // the error a caller sees when several apply.
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(signer_text));
  RETURN_IF_ERROR(k.requireEconomics());
  ASSIGN_OR_RETURN(Found<Miner> found, GetMinerByAddress(k, ctx, signer.address));
  if (!found.found) return core::Fail(ErrMinerNotFound());
  return std::move(found.value);
}

// The two statuses in which a miner may top up its stake or deregister.
bool ActiveOrDraining(uint8_t status) {
  return status == kMinerStatusActive || status == kMinerStatusDraining;
}

}  // namespace

// One message serves two purposes: a signer without a record registers and pays stake plus fee,
// while an active or draining miner tops up and pays the stake alone.
core::Result<chain::Int> registerMinerSpend(const Keeper& k, chain::Context& ctx,
                                            const MsgRegisterMiner& msg) {
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg.Signer));
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(MinerPolicyTerms policy, economics->MinerPolicy(ctx));
  ASSIGN_OR_RETURN(Found<Miner> existing, GetMinerByAddress(k, ctx, signer.address));
  // An absent stake becomes 0 and is then refused by the sign test of either branch.
  const core::BigInt stake = msg.Stake ? *msg.Stake : core::BigInt(0);
  if (!existing.found) {
    const core::BigInt min_stake = policy.min_stake ? *policy.min_stake : core::BigInt(0);
    // The sign test matters when the policy's minimum is absent or 0, since a stake of 0 would
    // pass the comparison alone. With a minimum of 100, 99 fails and 100 passes.
    if (stake.sign() <= 0 || stake < min_stake) {
      return core::Fail(Wrapf(ErrMinerStakeBelowMinimum(), "stake %s below minimum %s",
                              {stake.str(), min_stake.str()}));
    }
    // A stake of 100 and a registration fee of 5 cost 105.
    return SpendSum(stake, policy.register_fee);
  }
  if (ActiveOrDraining(existing.value.Status)) {
    if (stake.sign() <= 0) {
      return core::Fail(Wrapf(ErrMinerStakeBelowMinimum(), "top-up amount must be positive"));
    }
    // A top-up is compared with no minimum and carries no registration fee.
    return chain::Int::FromBigInt(stake);
  }
  return core::Fail(Wrapf(ErrMinerStateForbids(), "miner status %s cannot register",
                          {MinerStatusText(existing.value.Status)}));
}

core::Result<chain::Int> adjustCapacitySpend(const Keeper& k, chain::Context& ctx,
                                             const MsgAdjustCapacity& msg) {
  ASSIGN_OR_RETURN(Miner m, signerMiner(k, ctx, msg.Signer));
  // Unlike deregistration, a draining miner is refused here.
  if (m.Status != kMinerStatusActive) {
    return core::Fail(Wrapf(ErrMinerNotActive(), "miner status %s", {MinerStatusText(m.Status)}));
  }
  // Economics() is used without a null check because signerMiner has already required the adapter.
  ASSIGN_OR_RETURN(MinerPolicyTerms policy, k.Economics()->MinerPolicy(ctx));
  if (msg.NewCapacityBytes < policy.min_capacity_bytes) {
    return core::Fail(Wrapf(ErrMinerCapacityInsufficient(), "capacity %d bytes below minimum %d",
                            {Dec(msg.NewCapacityBytes), Dec(policy.min_capacity_bytes)}));
  }
  // A committed total beyond 64 bits is more than any capacity.
  const bool overflow = m.ReservedBytes > std::numeric_limits<uint64_t>::max() - m.UsedBytes;
  // The overflow flag is tested first because the sum would wrap: 2^64 - 1 reserved plus 1 used
  // gives 0, and any capacity would pass. With 30 reserved and 50 used, a capacity of 79 fails and
  // 80 passes.
  if (overflow || msg.NewCapacityBytes < m.ReservedBytes + m.UsedBytes) {
    // The sum is redone in big integers so that the error shows the true total even when it
    // exceeds 64 bits.
    const std::string committed =
        (core::BigInt(m.ReservedBytes) + core::BigInt(m.UsedBytes)).str();
    return core::Fail(Wrapf(ErrMinerCapacityInsufficient(), "capacity %d below committed bytes %d",
                            {Dec(msg.NewCapacityBytes), committed}));
  }
  return chain::Int::FromBigInt(policy.adjust_fee);
}

core::Result<chain::Int> deregisterMinerSpend(const Keeper& k, chain::Context& ctx,
                                              const MsgDeregisterMiner& msg) {
  ASSIGN_OR_RETURN(Miner m, signerMiner(k, ctx, msg.Signer));
  // The status is checked before the exit blockers, so a miner in another status gets the status
  // error whatever else holds it.
  if (!ActiveOrDraining(m.Status)) {
    return core::Fail(
        Wrapf(ErrMinerStateForbids(), "miner status %s", {MinerStatusText(m.Status)}));
  }
  // Blockers are reported before the policy is read; the fee is quoted for a miner that has none.
  RETURN_IF_ERROR(minerExitBlockers(k, ctx, m));
  ASSIGN_OR_RETURN(MinerPolicyTerms policy, k.Economics()->MinerPolicy(ctx));
  return chain::Int::FromBigInt(policy.deregister_fee);
}

}  // namespace zelk::storage::keeper
