// The multisig module ("multisig") as the application holds it: its store key, start-up
// registrations (the schema with the process's default registry once per process, then the
// errors, interfaces, amino names and schema file into the application's own registries), the
// Msg and Query services over copies of its keeper, its genesis state and its start-of-block
// index check.
//
// The keeper runs inner messages through the router the module is registered with. Gates are
// installed on keeper() before RegisterServices, which takes the copies the services hold.
// The keeper's services are given at construction and must outlive the module.
#pragma once

#include <memory>

#include "platform/chain/module.h"
#include "x/multisig/keeper/keeper.h"
#include "x/multisig/keeper/msg_server.h"
#include "x/multisig/keeper/query_server.h"

namespace zelk::multisig {

class MultisigModule final : public chain::Module {
 public:
  explicit MultisigModule(KeeperServices services = {}) : keeper_(std::move(services)) {}

  std::string_view Name() const override;
  std::vector<chain::StoreKey> StoreKeys() const override;
  core::Status RegisterInterfaces(chain::Registries& registries) override;
  core::Status RegisterServices(chain::MsgServiceRouter& msgs,
                                chain::GrpcQueryRouter& queries) override;

  std::optional<proto::Json> DefaultGenesis() const override;
  // "failed to unmarshal multisig genesis state: %w", then the whole state's rules (the
  // parameters, every wallet and every proposal), so that genesis never imports what a
  // transaction could not have made valid.
  core::Status ValidateGenesis(const proto::Json& state) const override;
  core::Status InitGenesis(chain::Context& ctx, const proto::Json& state) override;
  core::Result<proto::Json> ExportGenesis(chain::Context& ctx) override;
  // The index check: a rebuild once, on a store written before the indexes existed.
  core::Status BeginBlock(chain::Context& ctx) override;

  Keeper& keeper() { return keeper_; }
  const Keeper& keeper() const { return keeper_; }

 private:
  Keeper keeper_;
  std::unique_ptr<MsgServer> msg_server_;
  std::unique_ptr<QueryServer> query_server_;
};

}  // namespace zelk::multisig
