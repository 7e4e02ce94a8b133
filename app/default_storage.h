// The storage module's own services, built over the application's keepers and owned for the
// application's lifetime: the keeper's economics (KeeperEconomics), the store-backed miner
// registry (MinerRegistry), the block services (KeeperBlockServices) and the auto-finalize
// resolver, which gives an automatic finalisation the economics an owner's finalisation would
// get (the upload session's frozen shares and windows, else the economics policy's); its
// failures are transient to the queue (retried with back-off, given up after the last attempt).
//
// Each service holds a copy of the keeper it was made from, taken in this order: the
// economics over the framework's services alone (its operations reach neither the registry
// nor the assurance), the registry with the economics, and the block services and the
// resolver with everything. The keeper the module runs on is wired the same way.
#pragma once

#include <functional>
#include <memory>

#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/assurance_keeper.h"
#include "x/storage/keeper/core/ports/block_services.h"
#include "x/storage/keeper/money/economics/keeper_economics.h"
#include "x/storage/keeper/registry/miners/miner_registry.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::app {

// Builds the block services over the keeper as wired.
using BlockServicesFactory = std::function<std::unique_ptr<storage::keeper::BlockServices>(
    const storage::keeper::Keeper& keeper)>;

struct DefaultStorageOptions {
  // Required: the blacklist's write-surface pause reader; not owned, it must outlive the
  // application.
  txblacklist::SurfacePauseReader* surface_pause = nullptr;
  // The assurance work (purges); nullptr: the keeper's own (KeeperAssurance), owned here.
  storage::keeper::AssuranceKeeper* assurance = nullptr;
  // Empty: the keeper's own block services.
  BlockServicesFactory blocks;
};

class DefaultStorage {
 public:
  // `base` is the keeper over the framework's services, without economics, registry or
  // assurance (so made with the pause reader). Errors: "default storage: the block services
  // factory gave none".
  static core::Result<std::unique_ptr<DefaultStorage>> New(const storage::keeper::Keeper& base,
                                                           DefaultStorageOptions options);
  DefaultStorage(const DefaultStorage&) = delete;
  DefaultStorage& operator=(const DefaultStorage&) = delete;

  txblacklist::SurfacePauseReader* SurfacePause() const { return options_.surface_pause; }
  storage::keeper::AssuranceKeeper* Assurance() const {
    return options_.assurance != nullptr ? options_.assurance : own_assurance_.get();
  }
  storage::keeper::KeeperEconomics& Economics() { return economics_; }
  storage::keeper::MinerRegistry& Registry() { return registry_; }
  storage::keeper::BlockServices& Blocks() { return *blocks_; }
  storage::keeper::AutoFinalizeResolver Resolver() const;

 private:
  DefaultStorage(const storage::keeper::Keeper& base, DefaultStorageOptions options);

  DefaultStorageOptions options_;
  storage::keeper::KeeperEconomics economics_;
  storage::keeper::MinerRegistry registry_;
  std::unique_ptr<storage::keeper::AssuranceKeeper> own_assurance_;
  storage::keeper::Keeper wired_;
  std::unique_ptr<storage::keeper::BlockServices> blocks_;
};

}  // namespace zelk::app
