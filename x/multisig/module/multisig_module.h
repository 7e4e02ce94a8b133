// The multisig module ("multisig") as the application holds it: its store key, start-up
// registrations (the schema with the process's default registry once per process, then the
// errors, interfaces, amino names and schema file into the application's own registries), the
// Msg and Query services over copies of its keeper, its genesis state
// (platform/chain/keeper_module.h) and its start-of-block index check. Its genesis check:
// "failed to unmarshal multisig genesis state: %w", then the whole state's rules (the
// parameters, every wallet and every proposal), so that genesis never imports what a
// transaction could not have made valid.
//
// The keeper runs inner messages through the router the module is registered with. Gates are
// installed on keeper() before RegisterServices, which takes the copies the services hold.
// The keeper's services are given at construction and must outlive the module.
#pragma once

#include "platform/chain/keeper_module.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "x/multisig/keeper/keeper.h"
#include "x/multisig/keeper/msg_server.h"
#include "x/multisig/keeper/query_server.h"

namespace zelk::multisig {

class MultisigModule final
    : public chain::KeeperModule<Keeper, MsgServer, QueryServer, v1::GenesisState> {
 public:
  explicit MultisigModule(KeeperServices services = {});

  // The index check: a rebuild once, on a store written before the indexes existed.
  core::Status BeginBlock(chain::Context& ctx) override;
};

}  // namespace zelk::multisig
