// The chain application of the module library: the framework's services (the in-memory
// services of platform/chain/fakes until a node provides its own) and the modules, in this
// fixed order: auth, bank, feegrant, authz, staking, evm, agentkey, storage once it is wired,
// multisig, ostrel (moderation), whose committee is a multisig wallet, retrieval and
// txblacklist. Start() registers everything into this application's own registries.
// Retrieval and txblacklist are types only: the application registers their errors and schema
// files, and no keeper, service or genesis of theirs exists.
#pragma once

#include <memory>

#include "app/default_storage.h"
#include "app/moderation_storage.h"
#include "app/multisig_wallets.h"
#include "app/storage_agent_hooks.h"
#include "app/storage_agent_key_reader.h"
#include "platform/chain/application.h"
#include "platform/chain/fakes/fake_account_keeper.h"
#include "platform/chain/fakes/fake_authz_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/fakes/fake_staking_keeper.h"
#include "x/agentkey/module/agent_key_module.h"
#include "x/multisig/module/multisig_module.h"
#include "x/ostrel/module/moderation_module.h"
#include "x/retrieval/types/module_init.h"
#include "x/storage/keeper/service/module/storage_module.h"
#include "x/txblacklist/types/module_init.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::app {

// The module accounts the application declares: the agent key module's fee pool ("feepool",
// receives service fees) and the fee collector ("fee_collector", receives and sends).
//
// Start() also fills the agent key module's AllowanceLedger slot with its keeper's delegated
// spending check; the application empties the slot again when it goes, if it still holds it.
// The storage module's slots (DataScopeResolver, UploadSessionAuthorizer, SessionGasRevoker)
// stay empty until a storage keeper is wired: the agent key checks that need them refuse with
// "... is not wired". With storage wired, Start() fills them with the storage keeper and
// registers the storage spend rules; the application empties the slots again when it goes.
// The moderation module takes its report stake in "wei" into the module account "ostrel"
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
  // Fees, stakes and payouts are in "wei" (the wei of OST, the denomination the clients pay and
  // count in); the governance authority is the module account "gov".
  ZelkApp();
  ZelkApp(const ZelkApp&) = delete;
  ZelkApp& operator=(const ZelkApp&) = delete;
  ~ZelkApp();

  // Builds the storage module over the application's bank ("wei"), accounts, fee grant,
  // staking, EVM, message router and agent keys with `wiring`, before Start(). The wiring's
  // pause reader (the blacklist's) guards the agent key surface as well. Errors: the keeper's
  // and the module's refusals ("storage module needs an auto-finalize resolver", ...),
  // "storage is already wired", "storage must be wired before Start". Once storage is wired
  // (either way), the moderation module reaches it through the storage keeper's moderation
  // bridge.
  core::Status WireStorage(StorageWiring wiring);
  // Wires storage with its own services (default_storage.h) built over the application's
  // keepers and owned by the application. Errors: "storage keeper needs a write-surface pause
  // reader", DefaultStorage::New's, then WireStorage's.
  core::Status WireDefaultStorage(DefaultStorageOptions options);
  core::Status Start();
  // The storage module, or nullptr while it is not wired.
  storage::keeper::StorageAppModule* Storage() { return storage_.get(); }
  // The services WireDefaultStorage built, or nullptr.
  DefaultStorage* DefaultStorageServices() { return default_storage_.get(); }
  agentkey::AgentKeyModule& AgentKey() { return agentkey_; }
  ostrel::ModerationModule& Moderation() { return moderation_; }
  // Runs proposals' messages through the application's router; no gates are installed.
  multisig::MultisigModule& Multisig() { return multisig_; }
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
  // The keeper over the framework's services, without economics, registry or assurance.
  core::Result<storage::keeper::Keeper> BaseStorageKeeper(txblacklist::SurfacePauseReader* pause);

  chain::Application app_;
  chain::fakes::FakeAccountKeeper accounts_;
  chain::fakes::FakeBankKeeper bank_{accounts_};
  chain::fakes::FakeFeeGrantKeeper feegrant_{accounts_};
  chain::fakes::FakeAuthzKeeper authz_{app_.GetRegistries().Interfaces()};
  chain::fakes::FakeStakingKeeper staking_;
  chain::fakes::FakeEvmKeeper evm_;
  agentkey::AgentKeyModule agentkey_;
  ostrel::ModerationModule moderation_;
  // Declared before the module that points at them, so that they outlive it.
  StorageAgentKeyReader storage_agent_keys_{agentkey_.keeper()};
  std::unique_ptr<DefaultStorage> default_storage_;
  retrieval::RetrievalTypesModule retrieval_;
  txblacklist::TxBlacklistTypesModule txblacklist_;
  std::unique_ptr<storage::keeper::StorageAppModule> storage_;
  std::unique_ptr<ModerationStorage> moderation_storage_;
  std::unique_ptr<StorageAgentHooks> storage_hooks_;
  bool started_ = false;
  bool wired_ledger_ = false;
  multisig::MultisigModule multisig_;
  MultisigWallets multisig_wallets_{multisig_};
};

}  // namespace zelk::app
