// A module over one keeper with one store, a Msg and a Query service and a genesis state, in the
// form every such module has; the module names only what is its own (KeeperModuleSpec).
//
// Start-up: RegisterInterfaces runs the module library's once-per-process start-up, then
// registers its errors, interfaces, amino names and schema file into the application's own
// registries, in that order, stopping at the first failure. RegisterServices gives the keeper
// the message router when the keeper runs messages itself (it has SetRouter), then makes the
// Msg and Query services over copies of the keeper and registers them.
//
// Genesis: ValidateGenesis fails with the spec's decode text wrapped around the decoder's error
// ("<decode_error>: %w"), then applies the spec's check; InitGenesis and ExportGenesis
// go through the keeper's InitGenesis and ExportGenesis.
//
// Gates and services go into keeper() before RegisterServices, which takes the copies the
// services hold. The spec is not copied: it must outlive the module (a constant of the module's
// own file).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/chain/amino.h"
#include "platform/chain/errors_registry.h"
#include "platform/chain/genesis_json.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/module.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/status_macros.h"
#include "platform/proto/service.h"

namespace zelk::chain {

// What a module over one keeper names of its own.
template <typename GenesisState>
struct KeeperModuleSpec {
  std::string_view name;  // the module's name, also its one store's
  struct Registrations {
    core::Status (*init_library)();  // the library's once-per-process start-up
    core::Status (*errors)(ErrorRegistry&);
    core::Status (*interfaces)(InterfaceRegistry&);
    core::Status (*amino)(LegacyAmino&);
  } registrations;
  struct Schema {
    std::string_view file;           // the schema file's path
    core::ByteView (*descriptor)();  // its gzipped file descriptor
  } schema;
  struct Services {
    const proto::ServiceDesc& (*msg)();
    const proto::ServiceDesc& (*query)();
  } services;
  struct Genesis {
    GenesisState (*default_state)();
    core::Status (*validate)(const GenesisState&);
    std::string_view decode_error;  // "failed to unmarshal <module> genesis state"
  } genesis;
};

template <typename Keeper, typename MsgServer, typename QueryServer, typename GenesisState>
class KeeperModule : public Module {
 public:
  using Spec = KeeperModuleSpec<GenesisState>;

  std::string_view Name() const override { return spec_.name; }
  std::vector<StoreKey> StoreKeys() const override { return {StoreKey(std::string(spec_.name))}; }

  core::Status RegisterInterfaces(Registries& registries) override {
    RETURN_IF_ERROR(spec_.registrations.init_library());
    RETURN_IF_ERROR(spec_.registrations.errors(registries.Errors()));
    RETURN_IF_ERROR(spec_.registrations.interfaces(registries.Interfaces()));
    RETURN_IF_ERROR(spec_.registrations.amino(registries.Amino()));
    return registries.Types().RegisterFile(spec_.schema.file, spec_.schema.descriptor());
  }

  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override {
    if constexpr (requires(Keeper & k) { k.SetRouter(&msgs); }) keeper_.SetRouter(&msgs);
    msg_server_ = std::make_unique<MsgServer>(keeper_);
    query_server_ = std::make_unique<QueryServer>(keeper_);
    RETURN_IF_ERROR(msgs.Register(spec_.services.msg(), msg_server_.get()));
    return queries.Register(spec_.services.query(), query_server_.get());
  }

  std::optional<proto::Json> DefaultGenesis() const override {
    return GenesisToJson(spec_.genesis.default_state());
  }
  core::Status ValidateGenesis(const proto::Json& json) const override {
    GenesisState state;
    if (auto s = GenesisFromJson(json, state); !s) {
      return core::Fail(core::Error::Wrap(spec_.genesis.decode_error, s.error()));
    }
    return spec_.genesis.validate(state);
  }
  core::Status InitGenesis(Context& ctx, const proto::Json& json) override {
    GenesisState state;
    RETURN_IF_ERROR(GenesisFromJson(json, state));
    return keeper_.InitGenesis(ctx, state);
  }
  core::Result<proto::Json> ExportGenesis(Context& ctx) override {
    ASSIGN_OR_RETURN(GenesisState state, keeper_.ExportGenesis(ctx));
    return GenesisToJson(state);
  }

  Keeper& keeper() { return keeper_; }
  const Keeper& keeper() const { return keeper_; }

 protected:
  KeeperModule(const Spec& spec, Keeper keeper) : keeper_(std::move(keeper)), spec_(spec) {}

  // Whether RegisterServices has made the services (which hold copies of the keeper).
  bool ServicesMade() const { return msg_server_ || query_server_; }

  Keeper keeper_;

 private:
  const Spec& spec_;
  std::unique_ptr<MsgServer> msg_server_;
  std::unique_ptr<QueryServer> query_server_;
};

}  // namespace zelk::chain
