// The agent key module as the application holds it: its name, store key, start-up
// registrations (the schema with the process's default registry once per process, then the
// errors, interfaces, amino names and schema file into the application's own registries), the
// Msg and Query services over copies of its keeper, and its genesis state.
//
// The keeper's services are given at construction and must outlive the module; the message
// router becomes known when the services are registered.
#pragma once

#include <memory>

#include "platform/chain/module.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/keeper_ledger.h"
#include "x/agentkey/keeper/msg_server.h"
#include "x/agentkey/keeper/query_server.h"

namespace zelk::agentkey {

inline constexpr std::string_view kModuleName = "agentkey";

class AgentKeyModule final : public chain::Module {
 public:
  explicit AgentKeyModule(KeeperServices services = {}) : keeper_(std::move(services)) {}

  std::string_view Name() const override { return kModuleName; }
  std::vector<chain::StoreKey> StoreKeys() const override {
    return {chain::StoreKey(std::string(kStoreName))};
  }
  core::Status RegisterInterfaces(chain::Registries& registries) override;
  core::Status RegisterServices(chain::MsgServiceRouter& msgs,
                                chain::GrpcQueryRouter& queries) override;

  std::optional<proto::Json> DefaultGenesis() const override;
  // "failed to unmarshal agentkey genesis state: %w", then the parameters' check as they
  // stand (no defaults filled in), then the genesis state's check.
  core::Status ValidateGenesis(const proto::Json& state) const override;
  core::Status InitGenesis(chain::Context& ctx, const proto::Json& state) override;
  core::Result<proto::Json> ExportGenesis(chain::Context& ctx) override;

  // The keeper (with the router once services are registered).
  const Keeper& keeper() const { return keeper_; }
  // The blacklist's pause reader (not owned; null: never paused), set before the services are
  // registered, which copy the keeper.
  void SetSurfacePause(txblacklist::SurfacePauseReader* reader) {
    keeper_ = keeper_.WithSurfacePause(reader);
  }
  // The delegated spending check, for the AllowanceLedger slot.
  AllowanceLedger& Ledger() { return ledger_; }

 private:
  Keeper keeper_;
  KeeperLedger ledger_{&keeper_};
  std::unique_ptr<MsgServer> msg_server_;
  std::unique_ptr<QueryServer> query_server_;
};

}  // namespace zelk::agentkey
