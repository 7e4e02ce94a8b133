// The agent key module as the application holds it: its name, store key, start-up
// registrations (the schema with the process's default registry once per process, then the
// errors, interfaces, amino names and schema file into the application's own registries), the
// Msg and Query services over copies of its keeper, and its genesis state
// (platform/chain/keeper_module.h). Its genesis check: "failed to unmarshal agentkey genesis
// state: %w", then the parameters' check as they stand (no defaults filled in), then the
// genesis state's check.
//
// The keeper's services are given at construction and must outlive the module; the message
// router becomes known when the services are registered.
#pragma once

#include "platform/chain/keeper_module.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/keeper_ledger.h"
#include "x/agentkey/keeper/msg_server.h"
#include "x/agentkey/keeper/query_server.h"

namespace zelk::agentkey {

inline constexpr std::string_view kModuleName = "agentkey";

class AgentKeyModule final
    : public chain::KeeperModule<Keeper, MsgServer, QueryServer, v1::GenesisState> {
 public:
  explicit AgentKeyModule(KeeperServices services = {});

  // The blacklist's pause reader (not owned; null: never paused), set before the services are
  // registered, which copy the keeper.
  void SetSurfacePause(txblacklist::SurfacePauseReader* reader) {
    keeper_ = keeper_.WithSurfacePause(reader);
  }
  // The delegated spending check, for the AllowanceLedger slot.
  AllowanceLedger& Ledger() { return ledger_; }

 private:
  KeeperLedger ledger_{&keeper_};
};

}  // namespace zelk::agentkey
