/*
 * Takes a list of modules through registration, genesis and the block hooks, walking it in the
 * order of Add. Modules are added first, then Start fills the registries that the routers and the
 * runner were built on. A module takes part in genesis only if its DefaultGenesis() returns a
 * value, and the genesis methods share that test. Registration and genesis stop at the first
 * error, while the block hooks carry on past one.
 */
#include "platform/chain/application.h"

#include <map>
#include <nlohmann/json.hpp>

#include "platform/chain/block_entry.h"
#include "platform/chain/framework_errors.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::chain {
namespace {

core::Status Behind(const std::string& context, core::Status s) {
  if (s) return s;
  return core::Fail(core::Error::Wrap(context, s.error()));
}

}  // namespace

// Members are built in the order the header declares them, whatever the order here. registries_
// must stay declared before the routers, and msg_router_ before runner_, since each is passed to
// the later ones.
Application::Application()
    : msg_router_(registries_.Interfaces()),
      query_router_(registries_.Errors()),
      runner_(msg_router_, registries_.Interfaces(), registries_.Errors()) {}

core::Status Application::Add(Module& module) {
  if (started_) return core::Fail("application has started");
  // The name is also the module's key in the genesis document, so two modules with one name would
  // share a single state.
  if (FindModule(module.Name()) != nullptr) {
    return core::Fail("duplicate module " + std::string(module.Name()));
  }
  modules_.push_back(&module);
  return {};
}

Module* Application::FindModule(std::string_view name) const {
  for (Module* m : modules_) {
    if (m->Name() == name) return m;
  }
  return nullptr;
}

core::Status Application::Start() {
  if (started_) return core::Fail("application has started");
  // Set before anything can fail, so a Start that stopped halfway cannot be run again over partly
  // filled registries.
  started_ = true;
  RETURN_IF_ERROR(RegisterFrameworkErrors(registries_.Errors()));
  for (Module* m : modules_) {
    RETURN_IF_ERROR(Behind("module " + std::string(m->Name()), m->RegisterInterfaces(registries_)));
  }
  // Sealed between the two loops: the modules have had their turn to add amino names, and an
  // attempt from RegisterServices gets "amino codec is sealed".
  registries_.Amino().Seal();
  for (Module* m : modules_) {
    RETURN_IF_ERROR(Behind("module " + std::string(m->Name()),
                           m->RegisterServices(msg_router_, query_router_)));
  }
  // Checked once all services are registered; if both routers hold an error, the message router's
  // is the one returned.
  RETURN_IF_ERROR(msg_router_.Status());
  return query_router_.Status();
}

core::Result<std::vector<StoreKey>> Application::StoreKeys() const {
  std::vector<StoreKey> keys;
  std::map<std::string, std::string, std::less<>> owner;
  for (const Module* m : modules_) {
    for (StoreKey& key : m->StoreKeys()) {
      // emplace keeps an existing entry, so on a clash `it` names the first claimant. If modules a
      // and b both list key x, the error reads "store key x is claimed by modules a and b". One
      // module listing a key twice is refused as well.
      auto [it, fresh] = owner.emplace(key.Name(), std::string(m->Name()));
      if (!fresh) {
        return core::Fail("store key " + key.Name() + " is claimed by modules " + it->second +
                          " and " + std::string(m->Name()));
      }
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

proto::Json Application::DefaultGenesis() const {
  proto::Json genesis = proto::Json::object();
  for (const Module* m : modules_) {
    if (auto state = m->DefaultGenesis()) genesis[std::string(m->Name())] = std::move(*state);
  }
  return genesis;
}

// The result points into `genesis` or at `fallback`, so both must outlive its use. The default is
// dereferenced unchecked: callers first skip modules that have none.
const proto::Json* Application::StateFor(const proto::Json& genesis, const Module& m,
                                         proto::Json& fallback) const {
  auto it = genesis.find(std::string(m.Name()));
  if (it != genesis.end()) return &*it;
  fallback = *m.DefaultGenesis();
  return &fallback;
}

core::Status Application::ValidateGenesis(const proto::Json& genesis) const {
  if (!genesis.is_object()) return core::Fail("genesis is not a JSON object");
  // This pass goes from document to modules and catches unknown keys; the next goes from modules
  // to document. An empty object passes here, and then each default is validated.
  for (auto it = genesis.begin(); it != genesis.end(); ++it) {
    const Module* m = FindModule(it.key());
    if (m == nullptr || !m->DefaultGenesis()) {
      return core::Fail("unknown module " + core::Quote(it.key()) + " in genesis");
    }
  }
  for (const Module* m : modules_) {
    if (!m->DefaultGenesis()) continue;
    proto::Json fallback;
    RETURN_IF_ERROR(Behind("genesis of module " + std::string(m->Name()),
                           m->ValidateGenesis(*StateFor(genesis, *m, fallback))));
  }
  return {};
}

core::Status Application::InitGenesis(Context& ctx, const proto::Json& genesis) {
  // The whole document is checked before the first module writes to ctx. If a module's InitGenesis
  // still fails, the writes of those before it remain on ctx.
  RETURN_IF_ERROR(ValidateGenesis(genesis));
  for (Module* m : modules_) {
    if (!m->DefaultGenesis()) continue;
    proto::Json fallback;
    RETURN_IF_ERROR(Behind("genesis of module " + std::string(m->Name()),
                           m->InitGenesis(ctx, *StateFor(genesis, *m, fallback))));
  }
  return {};
}

core::Result<proto::Json> Application::ExportGenesis(Context& ctx) {
  proto::Json genesis = proto::Json::object();
  for (Module* m : modules_) {
    if (!m->DefaultGenesis()) continue;
    auto state = m->ExportGenesis(ctx);
    if (!state) {
      return core::Fail(core::Error::Wrap("export genesis of module " + std::string(m->Name()),
                                          state.error()));
    }
    genesis[std::string(m->Name())] = std::move(*state);
  }
  return genesis;
}

// The hook must work on the branch it is handed: a write made straight to ctx would not be dropped
// with the branch.
void Application::BeginBlock(Context& ctx) {
  for (Module* m : modules_) {
    (void)RunBlockEntry(ctx, kBeginBlockFailedEvent, m->Name(),
                        [m](Context& branch) { return m->BeginBlock(branch); });
  }
}

void Application::EndBlock(Context& ctx) {
  for (Module* m : modules_) {
    (void)RunBlockEntry(ctx, kEndBlockFailedEvent, m->Name(),
                        [m](Context& branch) { return m->EndBlock(branch); });
  }
}

}  // namespace zelk::chain
