// The moderation module ("ostrel") as the application holds it: its store key, start-up
// registrations (the schema with the process's default registry once per process, then the
// errors, interfaces, amino names and schema file into the application's own registries), the
// Msg and Query services over copies of its keeper, its genesis state
// (platform/chain/keeper_module.h; its check: "failed to unmarshal ostrel genesis state: %w",
// then the parameters' stateless rules) and its start-of-block work: the index check, freeze
// expiry (at most 200 per block) and the report payload sweep (at most 200 per block). The two
// expiries run on branches of their own: one that fails leaves nothing of itself behind and is
// named in the block's events, "ostrel.moderation.begin_block_step_failed" ("entry"
// "ExpireFreezes" or "ExpireReportPayloads", "error"), and the other still runs. A failing
// index check skips both (they walk the indexes).
//
// The keeper's services are given at construction and must outlive the module.
#pragma once

#include "platform/chain/keeper_module.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/keeper/msg_server.h"
#include "x/ostrel/keeper/query_server.h"

namespace zelk::ostrel {

inline constexpr std::string_view kBeginBlockStepFailedEvent =
    "ostrel.moderation.begin_block_step_failed";

v1::GenesisState DefaultGenesisState();

class ModerationModule final
    : public chain::KeeperModule<Keeper, MsgServer, QueryServer, v1::GenesisState> {
 public:
  explicit ModerationModule(KeeperServices services = {});

  core::Status BeginBlock(chain::Context& ctx) override;

  // Points the keeper at the storage keeper's moderation bridge (not owned; it must outlive
  // the module). Only before the services are registered, since they hold copies of the
  // keeper: "moderation: the storage keeper must be set before Start" afterwards.
  core::Status SetStorageKeeper(StorageKeeper* storage);
};

}  // namespace zelk::ostrel
