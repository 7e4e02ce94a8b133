/*
 * Builds the keeper and its variants, and guards access to what may be missing. A setter copies
 * the whole keeper, replaces its field or fields in the copy and returns it, so calls chain in any
 * order and the copies share the services they point to. Operations then pass through the require
 * methods, which turn a paused surface or an unset service into a named error.
 */
#include "x/storage/keeper/core/base/keeper.h"

#include "x/storage/keeper/core/base/keeper_errors.h"

namespace zelk::storage::keeper {

core::Result<Keeper> Keeper::New(chain::StoreKey store_key,
                                 txblacklist::SurfacePauseReader* surface_pause) {
  // Checked before the constructor, which takes a reference. From here on surface_pause_ is never
  // null, and requireSurfaceWritable relies on that when it follows the pointer unchecked.
  if (surface_pause == nullptr) {
    return core::Fail("storage keeper needs a write-surface pause reader");
  }
  return Keeper(std::move(store_key), *surface_pause);
}

Keeper Keeper::WithEconomics(EconomicsKeeper* economics) const {
  Keeper k = *this;
  k.economics_ = economics;
  return k;
}

Keeper Keeper::WithBank(chain::BankKeeper* bank, std::string fee_denom) const {
  Keeper k = *this;
  k.bank_ = bank;
  k.fee_denom_ = std::move(fee_denom);
  return k;
}

Keeper Keeper::WithAuthority(std::string authority) const {
  Keeper k = *this;
  k.authority_ = std::move(authority);
  return k;
}

Keeper Keeper::WithAccounts(chain::AccountKeeper* accounts) const {
  Keeper k = *this;
  k.accounts_ = accounts;
  return k;
}

Keeper Keeper::WithRouter(const chain::MsgServiceRouter* router) const {
  Keeper k = *this;
  k.router_ = router;
  return k;
}

Keeper Keeper::WithFeeGrant(chain::FeeGrantKeeper* fee_grant) const {
  Keeper k = *this;
  k.fee_grant_ = fee_grant;
  return k;
}

Keeper Keeper::WithAgentKeys(AgentKeyLookup* agent_keys) const {
  Keeper k = *this;
  k.agent_keys_ = agent_keys;
  return k;
}

Keeper Keeper::WithStaking(chain::StakingKeeper* staking) const {
  Keeper k = *this;
  k.staking_ = staking;
  return k;
}

// Takes a reference where the other service setters take a pointer, so a replacement cannot clear
// the reader.
Keeper Keeper::WithSurfacePause(txblacklist::SurfacePauseReader& surface_pause) const {
  Keeper k = *this;
  k.surface_pause_ = &surface_pause;
  return k;
}

Keeper Keeper::WithRegistry(RegistryKeeper* registry) const {
  Keeper k = *this;
  k.registry_ = registry;
  return k;
}

Keeper Keeper::WithEvm(chain::EvmKeeper* evm) const {
  Keeper k = *this;
  k.evm_ = evm;
  return k;
}

Keeper Keeper::WithAssurance(AssuranceKeeper* assurance) const {
  Keeper k = *this;
  k.assurance_ = assurance;
  return k;
}

core::Status Keeper::requireSurfaceWritable(chain::Context& ctx) const {
  // The reader is asked afresh with the caller's context on each call; no answer is kept in the
  // keeper.
  if (surface_pause_->IsSurfacePaused(ctx, txblacklist::kSurfaceStorage)) {
    // Wrapping adds the storage text in front while Error::Is still matches the registered pause
    // error.
    return core::Fail(core::Error::Wrap("storage write surface is paused", SurfacePausedError()));
  }
  return {};
}

core::Result<EconomicsKeeper*> Keeper::requireEconomics() const {
  if (economics_ == nullptr) return core::Fail(ErrEconomicsUnavailable());
  return economics_;
}

// TransferReservedToUsed gets its registry this way, so a keeper built without one ends the
// operation with an error and not with a null pointer.
core::Result<RegistryKeeper*> Keeper::requireRegistry() const {
  if (registry_ == nullptr) return core::Fail(ErrRegistryUnavailable());
  return registry_;
}

core::Result<AssuranceKeeper*> Keeper::requireAssurance() const {
  if (assurance_ == nullptr) return core::Fail(ErrAssuranceUnavailable());
  return assurance_;
}

}  // namespace zelk::storage::keeper
