/*
 * Joins the storage keeper, its message and query servers and the block services into one module
 * of the chain, and runs its genesis and end-of-block work. New checks the wiring and builds the
 * auto-finalizer before the module exists, so the other methods can use them without checks.
 * EndBlock hands the stored parts to RunEndBlockSteps, which runs a fixed list of steps one by one
 * and counts the failures. Genesis is the opposite: InitStorageGenesis stops at its first error.
 */
#include "x/storage/keeper/service/module/storage_module.h"

#include <functional>
#include <string>
#include <utility>

#include "platform/chain/block_entry.h"
#include "platform/chain/genesis_json.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/core/state/intent_totals.h"
#include "x/storage/keeper/deal/lifecycle/lifecycle_sweep.h"
#include "x/storage/types/module/module_codec.h"
#include "x/storage/types/module/module_init.h"
#include "x/storage/types/params/genesis.h"

namespace zelk::storage::keeper {

namespace {

// "context: cause" keeping the cause.
core::Status Behind(std::string_view context, core::Status s) {
  if (!s) return core::Fail(core::Error::Wrap(context, s.error()));
  return {};
}

}  // namespace

// Has the shape of a LifecyclePass, so it can take the place of FullLifecyclePass in the wiring.
// The time argument is unused. A failure is returned here, so it fails step 1 of the block.
core::Status AutoFinalizeOnlyPass(const Keeper& k, chain::Context& ctx, int64_t,
                                  const AutoFinalizer& pass) {
  auto r = pass.ProcessBlock(k, ctx);
  if (!r) return core::Fail(r.error());
  return {};
}

// Since this reports success whatever its sweeps did, their failures do not enter the count that
// RunEndBlockSteps gives.
core::Status FullLifecyclePass(const Keeper& k, chain::Context& ctx, int64_t now,
                               const AutoFinalizer& pass) {
  // Each sweep of the pass is its own entry and names its own failure; the sweeps that
  // succeeded are kept.
  (void)ProcessLifecycleBlock(k, ctx, now, pass);
  return {};
}

core::Result<std::unique_ptr<StorageAppModule>> StorageAppModule::New(StorageModuleWiring w) {
  if (!w.resolver) return core::Fail("storage module needs an auto-finalize resolver");
  if (w.blocks == nullptr) return core::Fail("storage module needs its block services");
  if (!w.lifecycle) return core::Fail("storage module needs a lifecycle pass");
  // Built before w is moved in the next statement; a resolver that AutoFinalizer refuses ends the
  // build here.
  ASSIGN_OR_RETURN(AutoFinalizer pass, AutoFinalizer::New(w.resolver));
  // Plain new, because the constructor is private and std::make_unique could not reach it.
  return std::unique_ptr<StorageAppModule>(new StorageAppModule(std::move(w), std::move(pass)));
}

// The keeper goes to three members, so it is copied and not moved. The block services are held by
// bare pointer and must outlive the module.
StorageAppModule::StorageAppModule(StorageModuleWiring w, AutoFinalizer finalizer)
    : keeper_(w.keeper),
      auto_finalizer_(std::move(finalizer)),
      blocks_(w.blocks),
      lifecycle_(std::move(w.lifecycle)),
      msg_server_(w.keeper),
      query_server_(w.keeper) {}

core::Status StorageAppModule::RegisterInterfaces(chain::Registries& registries) {
  // Runs first, so a failed start-up returns before anything is put into the registry.
  RETURN_IF_ERROR(InitStorageModule());
  return storage::RegisterInterfaces(registries.Interfaces());
}

core::Status StorageAppModule::RegisterServices(chain::MsgServiceRouter& msgs,
                                                chain::GrpcQueryRouter& queries) {
  RETURN_IF_ERROR(RegisterStorageMsgServer(msgs, msg_server_));
  return RegisterStorageQueryServer(queries, query_server_);
}

std::optional<proto::Json> StorageAppModule::DefaultGenesis() const {
  return chain::GenesisToJson(storage::DefaultGenesis());
}

core::Status StorageAppModule::ValidateGenesis(const proto::Json& state) const {
  GenesisState g;
  RETURN_IF_ERROR(Behind("storage genesis", chain::GenesisFromJson(state, g)));
  return storage::ValidateGenesis(g);
}

// Decodes the document for itself and does not call ValidateGenesis; a decoding error leaves
// without the "storage genesis" prefix used there.
core::Status StorageAppModule::InitGenesis(chain::Context& ctx, const proto::Json& state) {
  GenesisState g;
  RETURN_IF_ERROR(chain::GenesisFromJson(state, g));
  return InitStorageGenesis(keeper_, *blocks_, ctx, g);
}

core::Result<proto::Json> StorageAppModule::ExportGenesis(chain::Context& ctx) {
  ASSIGN_OR_RETURN(GenesisState g, ExportStorageGenesis(keeper_, ctx));
  return chain::GenesisToJson(g);
}

core::Status StorageAppModule::EndBlock(chain::Context& ctx) {
  // Whatever makes this check fail skips the whole sequence for the block. The count of failed
  // steps below is dropped as well, so the chain sees success either way.
  if (!keeper_.requireSurfaceWritable(ctx)) return {};
  RunEndBlockSteps(keeper_, *blocks_, lifecycle_, auto_finalizer_, ctx);
  return {};
}

size_t RunEndBlockSteps(const Keeper& k, BlockServices& b, const LifecyclePass& pass,
                        const AutoFinalizer& auto_finalizer, chain::Context& ctx) {
  // Read once, so every step that takes a time works with the same one.
  const int64_t now = ctx.BlockTime();
  using Step = std::function<core::Status(chain::Context&)>;
  // The order here is the order of execution, and each name is what a failure event reports. A
  // step must work on the context c it is given: writing to ctx would bypass its own branch and
  // survive its failure. There are fifteen entries for the sixteen numbered steps, as reading the
  // parameters and the vesting prune are one.
  const std::pair<std::string_view, Step> steps[] = {
      {"ProcessLifecycleBlock",
       [&](chain::Context& c) { return pass(k, c, now, auto_finalizer); }},
      {"RequireVestingLiability", [&](chain::Context& c) { return b.RequireVestingLiability(c); }},
      {"SweepVestingBuckets",
       [&](chain::Context& c) -> core::Status {
         // Read inside the step, so unreadable parameters fail the vesting prune alone and the
         // steps after it still run.
         auto params = GetParams(k, c);
         if (!params) return core::Fail(core::Error::Wrap("vesting prune params", params.error()));
         return Behind("vesting prune",
                       b.SweepVestingBuckets(c, now, params->MiningRewardVestingDays, 0));
       }},
      {"EnsureEpochState", [&](chain::Context& c) { return b.EnsureEpochState(c, now); }},
      {"ExpireOverdueChallenges",
       [&](chain::Context& c) { return b.ExpireOverdueChallenges(c, now); }},
      {"SweepRepairTasks", [&](chain::Context& c) { return b.SweepRepairTasks(c, now, 64); }},
      {"SweepDeleteTasks", [&](chain::Context& c) { return b.SweepDeleteTasks(c, now, 64); }},
      {"SweepRetainedTasks", [&](chain::Context& c) { return b.SweepRetainedTasks(c, now, 64); }},
      {"SweepRetainedChallenges",
       [&](chain::Context& c) { return b.SweepRetainedChallenges(c, now, 256); }},
      {"RecordNetworkCapacityDayStrict",
       [&](chain::Context& c) { return b.RecordNetworkCapacityDayStrict(c); }},
      {"ReleasePerBlock", [&](chain::Context& c) { return b.ReleasePerBlock(c); }},
      {"ProcessEpochBlock", [&](chain::Context& c) { return b.ProcessEpochBlock(c, now); }},
      {"ProcessStorageChallengeBlock",
       [&](chain::Context& c) { return b.ProcessStorageChallengeBlock(c); }},
      {"ProcessRetrievalProbeBlock",
       [&](chain::Context& c) { return b.ProcessRetrievalProbeBlock(c); }},
      {"CheckSolvencyIfDue", [&](chain::Context& c) { return b.CheckSolvencyIfDue(c); }},
  };
  size_t failed = 0;
  for (const auto& [name, step] : steps) {
    // A failure is only counted and the loop goes on, so the result runs from 0 to 15.
    if (!chain::RunBlockEntry(ctx, kEndBlockStepFailedEvent, name, step)) ++failed;
  }
  return failed;
}

core::Status InitStorageGenesis(const Keeper& k, BlockServices& b, chain::Context& ctx,
                                const GenesisState& g) {
  // Comes first, so that the later parts of genesis find the parameters in the store. Each failure
  // returns at once, and this function does not undo what was written before it.
  RETURN_IF_ERROR(Behind("storage genesis params", SetParams(k, ctx, g.Params)));
  RETURN_IF_ERROR(Behind("storage genesis vesting liability", b.RebuildVestingLiability(ctx)));
  if (k.Accounts() == nullptr) return core::Fail("storage genesis: account keeper not wired");
  for (std::string_view account : {kModuleAccountName, kFeePoolAccountName}) {
    auto made = k.Accounts()->GetModuleAccount(ctx, account);
    if (!made) return core::Fail(made.error());
  }
  if (g.Tokenomics) {
    RETURN_IF_ERROR(Behind("storage genesis tokenomics", b.InitTokenomics(ctx, *g.Tokenomics)));
  }
  // A new chain counts its miner records from the first.
  ASSIGN_OR_RETURN(uint32_t high_water, minerHighWater(k, ctx));
  // Zero means that no miner record was ever made. With a high water of 7, say, the count is left
  // alone, because writing 0 would disown existing miners.
  if (high_water == 0) {
    RETURN_IF_ERROR(Behind("storage genesis miner count", setMinerCount(k, ctx, 0)));
  }
  // And lists its delete tasks by miner from the first.
  RETURN_IF_ERROR(
      Behind("storage genesis delete task index", indexDeleteTasksByMinerFromTheFirst(k, ctx)));
  // And its intents, of which genesis holds none.
  ASSIGN_OR_RETURN(std::optional<core::Bytes> any_intent,
                   k.store(ctx).Get(IntentCounterKey()));
  // Tests whether the counter record exists, not its value: even a stored zero counts as present
  // and keeps the totals as they are.
  if (!any_intent) {
    RETURN_IF_ERROR(Behind("storage genesis intent totals", SetIntentTotals(k, ctx, {})));
  }
  return {};
}

core::Result<GenesisState> ExportStorageGenesis(const Keeper& k, chain::Context& ctx) {
  // Takes the raw bytes, so a record that is missing and one that does not decode give different
  // errors.
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, k.store(ctx).Get(ParamsKey()));
  if (!raw) {
    return core::Fail("storage export: params record missing; genesis never wrote the source");
  }
  GenesisState g;
  if (auto decoded = proto::UnmarshalFresh(g.Params, *raw); !decoded) {
    return core::Fail(core::Error::Wrap("storage export: decode params", decoded.error()));
  }
  // Tokenomics is left unset, so a chain started from this export skips the InitTokenomics step of
  // InitStorageGenesis.
  return g;
}

}  // namespace zelk::storage::keeper
