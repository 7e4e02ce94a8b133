// A module of the application: its name and consensus version, what it registers at start-up
// (types, interfaces, amino names, errors; Msg and Query services), its store keys, its genesis
// state (through the protobuf JSON mapping, genesis_json.h) and its block hooks.
//
// The application calls every module in its fixed order (the order of Application::Add). All
// methods but Name have defaults that do nothing, so a module states only what it has.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/chain/grpc_query_router.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/registries.h"
#include "platform/chain/store/store_key.h"
#include "platform/core/error.h"
#include "platform/proto/json.h"

namespace zelk::chain {

class Context;

class Module {
 public:
  virtual ~Module() = default;

  virtual std::string_view Name() const = 0;
  virtual uint64_t ConsensusVersion() const { return 1; }
  // The stores the module owns; the application mounts them before the first block.
  virtual std::vector<StoreKey> StoreKeys() const { return {}; }

  // Start-up, in this order for all modules: RegisterInterfaces, then RegisterServices.
  virtual core::Status RegisterInterfaces(Registries& registries) {
    (void)registries;
    return {};
  }
  virtual core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) {
    (void)msgs;
    (void)queries;
    return {};
  }

  // Genesis. A module without genesis state gives nothing from DefaultGenesis and is left out
  // of genesis documents.
  virtual std::optional<proto::Json> DefaultGenesis() const { return std::nullopt; }
  virtual core::Status ValidateGenesis(const proto::Json& state) const {
    (void)state;
    return {};
  }
  virtual core::Status InitGenesis(Context& ctx, const proto::Json& state) {
    (void)ctx;
    (void)state;
    return {};
  }
  virtual core::Result<proto::Json> ExportGenesis(Context& ctx) {
    (void)ctx;
    return proto::Json();
  }

  // Block hooks, on the block's context (outside every transaction).
  virtual core::Status BeginBlock(Context& ctx) {
    (void)ctx;
    return {};
  }
  virtual core::Status EndBlock(Context& ctx) {
    (void)ctx;
    return {};
  }
};

}  // namespace zelk::chain
