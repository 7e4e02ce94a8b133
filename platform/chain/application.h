// The application: its modules in a fixed order (the order they were added), its own
// registries, its message and query routers and its transaction runner. Start() registers
// everything once, in module order: the framework's errors, then each module's interfaces,
// types, amino names and errors, then (with the amino table sealed) each module's services.
//
// Modules are not owned and must outlive the application. Two applications share nothing: each
// holds its own registries (Registries), so what one registers the other never sees.
//
// Genesis documents are JSON objects keyed by module name (each value the module's genesis
// state in the protobuf JSON mapping), holding the modules that have genesis state, in module
// order.
#pragma once

#include <string_view>
#include <vector>

#include "platform/chain/grpc_query_router.h"
#include "platform/chain/module.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/registries.h"
#include "platform/chain/store/store_key.h"
#include "platform/chain/tx_runner.h"
#include "platform/core/error.h"
#include "platform/proto/json.h"

namespace zelk::chain {

class Context;

class Application {
 public:
  Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Adds a module at the end of the order. Refused after Start() ("application has started")
  // and for a name already taken ("duplicate module %s").
  core::Status Add(Module& module);
  // Registers everything (see above). Errors: the first registration that fails, behind
  // "module %s" for a module's own; the application must then not be used. A second Start()
  // is refused ("application has started").
  core::Status Start();
  bool Started() const { return started_; }

  Registries& GetRegistries() { return registries_; }
  MsgServiceRouter& MsgRouter() { return msg_router_; }
  GrpcQueryRouter& QueryRouter() { return query_router_; }
  const TxRunner& Runner() const { return runner_; }
  const std::vector<Module*>& Modules() const { return modules_; }
  Module* FindModule(std::string_view name) const;
  // The store keys of all modules, in module order. A key two modules claim: "store key %s is
  // claimed by modules %s and %s".
  core::Result<std::vector<StoreKey>> StoreKeys() const;

  proto::Json DefaultGenesis() const;
  // Errors: "genesis is not a JSON object"; "unknown module %q in genesis" for a key that
  // names no module with genesis state; a module's own refusal behind "genesis of module %s".
  // A module missing from the document is validated (and initialised) with its default.
  core::Status ValidateGenesis(const proto::Json& genesis) const;
  // Validates, then initialises every module in order on `ctx`.
  core::Status InitGenesis(Context& ctx, const proto::Json& genesis);
  core::Result<proto::Json> ExportGenesis(Context& ctx);

  // The block hooks of every module in order, each on a branch of its own (block_entry.h): a
  // module whose hook fails leaves nothing of that hook behind, is named in the block's events
  // ("begin_block_failed" / "end_block_failed", "entry" the module's name, "error" its text)
  // and the other modules' hooks still run. Neither stops the block.
  void BeginBlock(Context& ctx);
  void EndBlock(Context& ctx);

 private:
  const proto::Json* StateFor(const proto::Json& genesis, const Module& m,
                              proto::Json& fallback) const;

  Registries registries_;
  MsgServiceRouter msg_router_;
  GrpcQueryRouter query_router_;
  TxRunner runner_;
  std::vector<Module*> modules_;
  bool started_ = false;
};

}  // namespace zelk::chain
