// The storage keeper: the handle through which every operation of the storage module reaches
// its state and the services of the chain application.
//
// A Keeper is a small immutable value: the module's store key, the pause reader of the write
// surface, and pointers to services owned by the application, which must outlive every copy.
// It holds no state of its own; all module state lies in the module's one key-value store,
// reached through store() (key layout: x/storage/keeper/core/keys). The With* setters give a copy
// with one service replaced and leave the receiver as it was.
//
// A keeper cannot exist without the pause reader of the write surface: New refuses to build
// one, so an application that forgot to wire the blacklist module fails at start-up instead of
// running with an always-writable surface.
//
// The operations of the keeper live in the folders beside this one, as functions that take the
// keeper first (state, params, events, and the lifecycle folders).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/chain/account_keeper.h"
#include "platform/chain/bank_keeper.h"
#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/evm_keeper.h"
#include "platform/chain/fee_grant_keeper.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/staking_keeper.h"
#include "platform/chain/store/gas_kv_store.h"
#include "platform/chain/store/store_key.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/ports/agent_key_lookup.h"
#include "x/storage/keeper/core/ports/assurance_keeper.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"
#include "x/storage/keeper/core/ports/registry_keeper.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::storage::keeper {

// The name of the module's store and of its escrow account; the fee pool's account.
inline constexpr std::string_view kStoreName = "storagev2";
inline constexpr std::string_view kModuleAccountName = "storagev2";
inline constexpr std::string_view kFeePoolAccountName = "storagev2_fee_pool";

class Keeper {
 public:
  // A keeper over the store `store_key` whose write surface `surface_pause` guards. Error
  // "storage keeper needs a write-surface pause reader" when the reader is null.
  static core::Result<Keeper> New(chain::StoreKey store_key,
                                  txblacklist::SurfacePauseReader* surface_pause);

  Keeper WithEconomics(EconomicsKeeper* economics) const;
  // Sets the bank and the fee denomination together.
  Keeper WithBank(chain::BankKeeper* bank, std::string fee_denom) const;
  Keeper WithAuthority(std::string authority) const;
  Keeper WithAccounts(chain::AccountKeeper* accounts) const;
  Keeper WithRouter(const chain::MsgServiceRouter* router) const;
  Keeper WithFeeGrant(chain::FeeGrantKeeper* fee_grant) const;
  Keeper WithAgentKeys(AgentKeyLookup* agent_keys) const;
  Keeper WithStaking(chain::StakingKeeper* staking) const;
  Keeper WithSurfacePause(txblacklist::SurfacePauseReader& surface_pause) const;
  Keeper WithRegistry(RegistryKeeper* registry) const;
  // The EVM service, whose chain id names the domain of signed storage authorisations.
  Keeper WithEvm(chain::EvmKeeper* evm) const;
  Keeper WithAssurance(AssuranceKeeper* assurance) const;

  const chain::StoreKey& StoreKey() const { return store_key_; }
  // The module's store of `ctx`, metered by its gas meter at its rates; no prefix store: every
  // key begins with its own prefix byte.
  chain::GasKVStore store(chain::Context& ctx) const { return ctx.KVStore(store_key_); }

  // A branch of `ctx` for an operation of several steps: its stores and its events stay in
  // the branch until Write(), the operation's last step on success; a branch dropped unwritten
  // leaves `ctx` as it was. Branches nest. Walks opened on the branch must be closed before
  // Write().
  std::unique_ptr<chain::ContextBranch> cacheContext(chain::Context& ctx) const {
    return ctx.Branch();
  }

  // No error, or, while the storage surface (1) is paused, the blacklist's registered
  // "write surface is paused" (txblacklist 1205) behind "storage write surface is paused".
  core::Status requireSurfaceWritable(chain::Context& ctx) const;
  // The same check for callers outside the keeper.
  core::Status SurfaceWritable(chain::Context& ctx) const { return requireSurfaceWritable(ctx); }

  const std::string& FeeDenom() const { return fee_denom_; }
  // The bech32 account allowed to update the parameters and reimburse relayers; empty: nobody.
  const std::string& Authority() const { return authority_; }

  // The services; nullptr while unset.
  EconomicsKeeper* Economics() const { return economics_; }
  chain::BankKeeper* Bank() const { return bank_; }
  chain::AccountKeeper* Accounts() const { return accounts_; }
  const chain::MsgServiceRouter* Router() const { return router_; }
  chain::FeeGrantKeeper* FeeGrant() const { return fee_grant_; }
  AgentKeyLookup* AgentKeys() const { return agent_keys_; }
  chain::StakingKeeper* Staking() const { return staking_; }
  RegistryKeeper* Registry() const { return registry_; }
  chain::EvmKeeper* Evm() const { return evm_; }
  AssuranceKeeper* Assurance() const { return assurance_; }

  // The economics adapter, or "storage economics adapter is unavailable".
  core::Result<EconomicsKeeper*> requireEconomics() const;
  // The registry, or "storage registry is unavailable".
  core::Result<RegistryKeeper*> requireRegistry() const;
  // The assurance service, or "storage assurance is unavailable".
  core::Result<AssuranceKeeper*> requireAssurance() const;

 private:
  Keeper(chain::StoreKey store_key, txblacklist::SurfacePauseReader& surface_pause)
      : store_key_(std::move(store_key)), surface_pause_(&surface_pause) {}

  chain::StoreKey store_key_;
  EconomicsKeeper* economics_ = nullptr;
  std::string authority_;
  chain::BankKeeper* bank_ = nullptr;
  std::string fee_denom_;
  chain::AccountKeeper* accounts_ = nullptr;
  const chain::MsgServiceRouter* router_ = nullptr;
  chain::FeeGrantKeeper* fee_grant_ = nullptr;
  AgentKeyLookup* agent_keys_ = nullptr;
  chain::StakingKeeper* staking_ = nullptr;
  txblacklist::SurfacePauseReader* surface_pause_;  // never null
  RegistryKeeper* registry_ = nullptr;
  chain::EvmKeeper* evm_ = nullptr;
  AssuranceKeeper* assurance_ = nullptr;
};

}  // namespace zelk::storage::keeper
