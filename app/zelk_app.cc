/*
 * Builds the application object that owns the framework services and the modules and joins them by
 * pointers to its own members. The constructor connects what exists from the outset, declares the
 * module accounts and hooks precompile calls into the EVM. Storage is optional and comes in
 * through one of two wiring calls, both of which end in the same step and are refused once
 * started_ is set. Start then registers the modules, starts the framework and fills slots that
 * live outside this object, which the destructor has to undo.
 */
#include "app/zelk_app.h"

#include "app/precompiles.h"

#include "platform/chain/module_address.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/types/spend_authorization.h"

namespace zelk::app {

namespace {

// One denomination is shared by the agent key, moderation, multisig and storage keepers, so that
// all of them charge and pay from the same bank balances.
constexpr std::string_view kFeeDenom = "wei";

}  // namespace

// The null surface_pause and storage pointers are filled in by WireStorage, and stay null in an
// application that runs without storage.
ZelkApp::ZelkApp()
    : agentkey_(agentkey::KeeperServices{
          .accounts = &accounts_,
          .bank = &bank_,
          .authz = &authz_,
          .fee_grant = &feegrant_,
          .router = nullptr,
          .evm = &evm_,
          .authority = chain::ModuleAddressBech32("gov"),
          .fee_denom = std::string(kFeeDenom),
          .surface_pause = nullptr,
      }),
      moderation_(ostrel::KeeperServices{
          .storage = nullptr,
          .bank = &bank_,
          .multisig = &multisig_wallets_,
          .authority = chain::ModuleAddressBech32("gov"),
          .denom = std::string(kFeeDenom),
      }),
      multisig_(multisig::KeeperServices{
          .authority = chain::ModuleAddressBech32("gov"),
          .bank = &bank_,
          .denom = std::string(kFeeDenom),
      }) {
  accounts_.DeclareModule("feepool", chain::kPermReceive);
  accounts_.DeclareModule("fee_collector", chain::kPermReceive | chain::kPermSend);
  // Permissions are flags joined with |. This is the only account declared here that may burn, and
  // the staking distribution account below is the only one that may mint.
  accounts_.DeclareModule("ostrel", chain::kPermReceive | chain::kPermSend | chain::kPermBurn);
  accounts_.DeclareModule(storage::keeper::kModuleAccountName,
                          chain::kPermReceive | chain::kPermSend);
  accounts_.DeclareModule(storage::keeper::kFeePoolAccountName,
                          chain::kPermReceive | chain::kPermSend);
  // The staking fake's pools and its reward minter.
  accounts_.DeclareModule(chain::fakes::kBondedPool, chain::kPermReceive | chain::kPermSend);
  accounts_.DeclareModule(chain::fakes::kNotBondedPool, chain::kPermReceive | chain::kPermSend);
  accounts_.DeclareModule(chain::fakes::kDistributionAccount,
                          chain::kPermMint | chain::kPermReceive | chain::kPermSend);
  staking_.UseBank(bank_);
  // Ethereum transactions: their senders' sequences, fees and values, and the precompiles
  // the EVM reaches (the storage one once storage is wired).
  evm_.UseAccounts(accounts_);
  evm_.UseBank(bank_);
  // The callback reads storage_ on each call, not when it is installed, so storage wired after
  // construction is picked up without setting it again. It keeps a raw this, which holds because
  // the class can't be copied.
  evm_.SetPrecompiles([this](chain::Context& ctx, const chain::EvmAddress& caller,
                             const chain::EvmAddress& to, core::ByteView input)
                          -> std::optional<core::Result<core::Bytes>> {
    // An empty optional means the address is no precompile, which keeps that case apart from a
    // precompile call that returned an error.
    if (!IsPrecompile(to)) return std::nullopt;
    return CallPrecompile(storage_ ? &storage_->keeper() : nullptr, ctx, caller, to, input);
  });
}

core::Result<storage::keeper::Keeper> ZelkApp::BaseStorageKeeper(
    txblacklist::SurfacePauseReader* pause) {
  ASSIGN_OR_RETURN(storage::keeper::Keeper keeper,
                   storage::keeper::Keeper::New(
                       chain::StoreKey(std::string(storage::keeper::kStoreName)), pause));
  return keeper.WithBank(&bank_, std::string(kFeeDenom))
      .WithAccounts(&accounts_)
      .WithFeeGrant(&feegrant_)
      .WithStaking(&staking_)
      .WithEvm(&evm_)
      .WithRouter(&app_.MsgRouter())
      .WithAuthority(chain::ModuleAddressBech32("gov"))
      .WithAgentKeys(&storage_agent_keys_);
}

core::Status ZelkApp::WireStorage(StorageWiring w) {
  if (started_) return core::Fail("storage must be wired before Start");
  // Wiring happens at most once, because the agent key and moderation modules are given pointers
  // that belong to this storage module's setup.
  if (storage_) return core::Fail("storage is already wired");
  ASSIGN_OR_RETURN(storage::keeper::Keeper keeper, BaseStorageKeeper(w.surface_pause));
  keeper = keeper.WithEconomics(w.economics).WithRegistry(w.registry).WithAssurance(w.assurance);
  storage::keeper::StorageModuleWiring module{std::move(keeper), std::move(w.resolver), w.blocks,
                                              std::move(w.lifecycle)};
  ASSIGN_OR_RETURN(storage_, storage::keeper::StorageAppModule::New(std::move(module)));
  agentkey_.SetSurfacePause(w.surface_pause);
  // The bridge is built from the module's keeper, so storage_ has to be set first.
  moderation_storage_ = std::make_unique<ModerationStorage>(storage_->keeper());
  return moderation_.SetStorageKeeper(moderation_storage_.get());
}

core::Status ZelkApp::WireDefaultStorage(DefaultStorageOptions options) {
  if (started_) return core::Fail("storage must be wired before Start");
  // WireStorage checks this too, but only after default_storage_ has been replaced below. Without
  // the early check, a second call would destroy the services that the wired module still points
  // at.
  if (storage_) return core::Fail("storage is already wired");
  ASSIGN_OR_RETURN(storage::keeper::Keeper base, BaseStorageKeeper(options.surface_pause));
  ASSIGN_OR_RETURN(std::unique_ptr<DefaultStorage> services,
                   DefaultStorage::New(base, std::move(options)));
  StorageWiring w;
  w.surface_pause = services->SurfacePause();
  w.economics = &services->Economics();
  w.registry = &services->Registry();
  w.assurance = services->Assurance();
  w.blocks = &services->Blocks();
  w.resolver = services->Resolver();
  // Moving the unique_ptr leaves the services at the same heap address, so the pointers already
  // collected in w stay valid.
  default_storage_ = std::move(services);
  core::Status wired = WireStorage(std::move(w));
  if (!wired) default_storage_.reset();
  return wired;
}

core::Status ZelkApp::Start() {
  for (chain::Module* m : std::initializer_list<chain::Module*>{
           &accounts_, &bank_, &feegrant_, &authz_, &staking_, &evm_, &agentkey_}) {
    RETURN_IF_ERROR(app_.Add(*m));
  }
  if (storage_) RETURN_IF_ERROR(app_.Add(*storage_));
  RETURN_IF_ERROR(app_.Add(multisig_));
  RETURN_IF_ERROR(app_.Add(moderation_));
  RETURN_IF_ERROR(app_.Add(retrieval_));
  RETURN_IF_ERROR(app_.Add(txblacklist_));
  // Set before the framework starts, so storage can't be wired any more even if that start fails.
  // A failed Add above returns with the flag still false.
  started_ = true;
  RETURN_IF_ERROR(app_.Start());
  agentkey::SetAllowanceLedger(&agentkey_.Ledger());
  // Recorded right after the slot is filled, so the destructor clears it even when a storage step
  // below fails.
  wired_ledger_ = true;
  if (storage_) {
    storage_hooks_ = std::make_unique<StorageAgentHooks>(storage_->keeper());
    // Rules are registered before the hooks are installed, so a refused registration returns with
    // no hook in place.
    RETURN_IF_ERROR(storage_hooks_->RegisterStorageSpendRules(agentkey::DefaultSpendRegistry()));
    storage_hooks_->Install();
  }
  return {};
}

ZelkApp::~ZelkApp() {
  // The slot is shared between applications. If A starts and then B, it holds B's ledger, and
  // destroying A must leave it alone; destroying B then empties it.
  if (wired_ledger_ && agentkey::GetAllowanceLedger() == &agentkey_.Ledger()) {
    agentkey::SetAllowanceLedger(nullptr);
  }
}

}  // namespace zelk::app
