// The chain application of the module library: the framework's services (the in-memory
// services of platform/chain/fakes until a node provides its own) and the modules, in this
// fixed order: auth, bank, feegrant, authz, staking, evm, agentkey, storage once it is wired,
// ostrel (moderation), retrieval and txblacklist. Start() registers everything into this
// application's own registries. Retrieval and txblacklist are types only: the application
// registers their errors and schema files, and no keeper, service or genesis of theirs exists.
#pragma once

#include <memory>

#include "platform/chain/application.h"
#include "platform/chain/fakes/fake_account_keeper.h"
#include "platform/chain/fakes/fake_authz_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/fakes/fake_staking_keeper.h"
#include "x/agentkey/module/agent_key_module.h"
#include "x/ostrel/module/moderation_module.h"
#include "x/retrieval/types/module_init.h"
#include "x/storage/keeper/module/storage_module.h"
#include "x/txblacklist/types/module_init.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::app {

// The module accounts the application declares: the agent key module's fee pool ("feepool",
// receives service fees) and the fee collector ("fee_collector", receives and sends).
//
// Start() also fills the agent key module's AllowanceLedger slot with its keeper's delegated
// spending check; the application empties the slot again when it goes, if it still holds it.
// The storage module's slots (DataScopeResolver, UploadSessionAuthorizer) stay empty until a
// storage keeper is wired: the agent key checks that need them refuse with "... is not wired".
// The moderation module takes its report stake in "aost" into the module account "ostrel"
// (receive, send, burn); its storage and multisig seams stay empty until those keepers are
// wired, and the actions that need them refuse with "... is not wired".
// What the storage module needs beyond the framework's services, which the application has
// no implementation of its own for: the blacklist's pause reader, the economics, registry,
// assurance and block services, and the host's auto-finalize resolver (all required; the
// services are not owned and must outlive the application).
struct StorageWiring {
  txblacklist::SurfacePauseReader* surface_pause = nullptr;
  storage::keeper::EconomicsKeeper* economics = nullptr;
  storage::keeper::RegistryKeeper* registry = nullptr;
  storage::keeper::AssuranceKeeper* assurance = nullptr;
  storage::keeper::BlockServices* blocks = nullptr;
  storage::keeper::AutoFinalizeResolver resolver;
  storage::keeper::LifecyclePass lifecycle = storage::keeper::FullLifecyclePass;
};

class ZelkApp {
 public:
  // Service fees are charged in "aost" (wei of OST); the governance authority is the module
  // account "gov".
  ZelkApp();
  ZelkApp(const ZelkApp&) = delete;
  ZelkApp& operator=(const ZelkApp&) = delete;
  ~ZelkApp();

  // Builds the storage module over the application's bank ("aost"), accounts, fee grant,
  // staking, EVM and message router with `wiring`, before Start(). The wiring's pause reader
  // (the blacklist's) guards the agent key surface as well. Errors: the keeper's and the
  // module's refusals ("storage module needs an auto-finalize resolver", ...), "storage is
  // already wired", "storage must be wired before Start".
  core::Status WireStorage(StorageWiring wiring);
  core::Status Start();
  // The storage module, or nullptr while it is not wired.
  storage::keeper::StorageAppModule* Storage() { return storage_.get(); }
  agentkey::AgentKeyModule& AgentKey() { return agentkey_; }
  ostrel::ModerationModule& Moderation() { return moderation_; }
  retrieval::RetrievalTypesModule& Retrieval() { return retrieval_; }
  txblacklist::TxBlacklistTypesModule& TxBlacklist() { return txblacklist_; }

  chain::Application& App() { return app_; }
  chain::fakes::FakeAccountKeeper& Accounts() { return accounts_; }
  chain::fakes::FakeBankKeeper& Bank() { return bank_; }
  chain::fakes::FakeFeeGrantKeeper& FeeGrant() { return feegrant_; }
  chain::fakes::FakeAuthzKeeper& Authz() { return authz_; }
  chain::fakes::FakeStakingKeeper& Staking() { return staking_; }
  chain::fakes::FakeEvmKeeper& Evm() { return evm_; }

 private:
  chain::Application app_;
  chain::fakes::FakeAccountKeeper accounts_;
  chain::fakes::FakeBankKeeper bank_{accounts_};
  chain::fakes::FakeFeeGrantKeeper feegrant_;
  chain::fakes::FakeAuthzKeeper authz_{app_.GetRegistries().Interfaces()};
  chain::fakes::FakeStakingKeeper staking_;
  chain::fakes::FakeEvmKeeper evm_;
  agentkey::AgentKeyModule agentkey_;
  ostrel::ModerationModule moderation_;
  retrieval::RetrievalTypesModule retrieval_;
  txblacklist::TxBlacklistTypesModule txblacklist_;
  std::unique_ptr<storage::keeper::StorageAppModule> storage_;
  bool started_ = false;
  bool wired_ledger_ = false;
};

}  // namespace zelk::app
