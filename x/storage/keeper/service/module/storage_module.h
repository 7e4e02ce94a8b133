// The storage module as the chain application holds it: its name "storagev2", its store, the
// registration of its messages and of its Msg service, its genesis in and out, and the work it
// does at the end of every block.
//
// The end-of-block sequence is the module's clock. Each step runs on a branch of its own,
// written when the step succeeds, in this order:
//    1 the lifecycle pass (auto-finalisation first, through the host's resolver)
//    2 the vesting liability must exist       9 retained-task prune (64)
//    3 the parameters                        10 retained-challenge prune (256)
//    4 the vesting prune (200)               11 the day's network capacity
//    5 the epoch state                       12 the block's emission release
//    6 overdue challenges                    13 the epoch clock
//    7 repair-task sweep (64)                14 challenge generation
//    8 delete-task sweep (64)                15 retrieval-probe generation
//                                            16 the solvency check, when due
// (3 and 4 share one branch: the prune needs the parameters).
// No step stops the others or the block: a failing step leaves nothing of itself behind and is
// named in the block's events, "ostrel.storage.end_block_step_failed" with "entry" (the step's
// block service name, "ProcessLifecycleBlock" for step 1) and "error"; it runs again in the next
// block. The queue entries inside a step (auto-finalisation, purges) are retried with back-off
// and parked past their limit by the step itself, so that one bad entry never fails its step.
// While the storage write surface is paused the sequence does nothing and reports no error.
//
// The module cannot be built without its auto-finalize resolver and its block services: a host that forgot one fails at start-up instead of running a chain whose
// end-of-block work is silently off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/chain/context.h"
#include "platform/chain/module.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "x/storage/keeper/core/base/block_entry_events.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/block_services.h"
#include "x/storage/keeper/service/msg_server/storage_msg_server.h"
#include "x/storage/keeper/service/queries/query_server.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"

namespace zelk::storage::keeper {

// Step 1 of the sequence at block time `now`, given the auto-finalize pass it starts with.
using LifecyclePass = std::function<core::Status(const Keeper&, chain::Context&, int64_t now,
                                                 const AutoFinalizer&)>;

// The auto-finalize pass alone.
core::Status AutoFinalizeOnlyPass(const Keeper& k, chain::Context& ctx, int64_t now,
                                  const AutoFinalizer& pass);
// The whole lifecycle pass: auto-finalisation, miner redemptions, expired uploads, due upload
// sessions, expired billing, permanent subsidies and purges, each within its limit and on its
// own branch; a sweep's failure is named in the block's events and the pass still succeeds.
core::Status FullLifecyclePass(const Keeper& k, chain::Context& ctx, int64_t now,
                               const AutoFinalizer& pass);

struct StorageModuleWiring {
  Keeper keeper;
  AutoFinalizeResolver resolver;      // required
  BlockServices* blocks = nullptr;    // required, not owned
  LifecyclePass lifecycle = FullLifecyclePass;
};

class StorageAppModule final : public chain::Module {
 public:
  // Errors: "storage module needs an auto-finalize resolver", "storage module needs its block
  // services", "storage module needs a lifecycle pass".
  static core::Result<std::unique_ptr<StorageAppModule>> New(StorageModuleWiring wiring);

  std::string_view Name() const override { return "storagev2"; }
  uint64_t ConsensusVersion() const override { return 1; }
  std::vector<chain::StoreKey> StoreKeys() const override { return {keeper_.StoreKey()}; }
  // The module library's start-up (errors, EIP-712 hashes, amino names), then the 29 messages
  // and the Msg service into the application's registries; the Query service on the query
  // router.
  core::Status RegisterInterfaces(chain::Registries& registries) override;
  core::Status RegisterServices(chain::MsgServiceRouter& msgs,
                                chain::GrpcQueryRouter& queries) override;

  // The default parameters and no Tokenomics.
  std::optional<proto::Json> DefaultGenesis() const override;
  // "storage genesis: %w" for a document that does not decode; then the normalised
  // parameters' validation. Tokenomics is not checked here.
  core::Status ValidateGenesis(const proto::Json& state) const override;
  core::Status InitGenesis(chain::Context& ctx, const proto::Json& state) override;
  core::Result<proto::Json> ExportGenesis(chain::Context& ctx) override;

  // Never fails (see above).
  core::Status EndBlock(chain::Context& ctx) override;

  const Keeper& keeper() const { return keeper_; }

 private:
  StorageAppModule(StorageModuleWiring wiring, AutoFinalizer finalizer);

  Keeper keeper_;
  AutoFinalizer auto_finalizer_;
  BlockServices* blocks_;
  LifecyclePass lifecycle_;
  StorageMsgServer msg_server_;
  StorageQueryServer query_server_;
};

// Genesis of the keeper, in this order: the parameters ("storage genesis params: %w"), the
// vesting liability ("storage genesis vesting liability: %w"), the module accounts "storagev2"
// and "storagev2_fee_pool" ("storage genesis: account keeper not wired" without the account
// keeper), then the Tokenomics when present ("storage genesis tokenomics: %w").
core::Status InitStorageGenesis(const Keeper& k, BlockServices& blocks, chain::Context& ctx,
                                const GenesisState& genesis);
// The stored parameter record as it is, without defaults: "storage export: params record
// missing; genesis never wrote the source", "storage export: decode params: %w". Never
// carries Tokenomics.
core::Result<GenesisState> ExportStorageGenesis(const Keeper& k, chain::Context& ctx);

// The sixteen steps on `ctx`, each on its own branch. Gives the number of steps that failed.
size_t RunEndBlockSteps(const Keeper& k, BlockServices& blocks, const LifecyclePass& pass,
                        const AutoFinalizer& auto_finalizer, chain::Context& ctx);

}  // namespace zelk::storage::keeper
