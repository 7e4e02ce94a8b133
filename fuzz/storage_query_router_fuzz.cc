// Feeds outside bytes to the storage Query service through the query router: the first byte
// picks the method, the rest is its request. A few records stand in the store so that the
// queries walk real rows. No request may crash the process, and every answer carries one of
// the service's status codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/chain/context.h"
#include "platform/chain/errors_registry.h"
#include "platform/chain/event_manager.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"
#include "platform/chain/grpc_query_router.h"
#include "platform/chain/logger.h"
#include "platform/chain/store/gas_meter.h"
#include "platform/chain/store/root_multi_store.h"
#include "x/storage/keeper/queries/query_server.h"
#include "x/storage/keeper/state/intent_records.h"
#include "x/storage/types/module/module_errors.h"

namespace {

namespace k = zelk::storage::keeper;
namespace chain = zelk::chain;

struct World {
  World() : keeper(*k::Keeper::New(key, &pause)), server(keeper), router(errors) {
    root.Mount(key);
    if (!zelk::storage::RegisterModuleErrors(errors)) std::abort();
    if (!k::RegisterStorageQueryServer(router, server)) std::abort();
    chain::Context ctx = Ctx();
    for (uint8_t i = 1; i <= 3; ++i) {
      zelk::storage::Intent in;
      in.SchemaVersion = 2;
      in.Owner.fill(i);
      in.FileRoot.fill(0x42);
      in.Status = i;
      zelk::storage::Hash id;
      id.fill(i);
      if (!k::SetIntent(keeper, ctx, id, in)) std::abort();
    }
  }
  chain::Context Ctx() {
    return chain::Context(root, events, meter, logger,
                          chain::BlockInfo{10, 1'700'000'000, "zelk-fuzz-1", {}});
  }

  chain::RootMultiStore root;
  chain::StoreKey key{"storagev2"};
  txblacklist::FakeSurfacePauseReader pause;
  chain::EventManager events;
  chain::GasMeter meter = chain::GasMeter::Infinite();
  chain::NopLogger logger;
  k::Keeper keeper;
  k::StorageQueryServer server;
  chain::ErrorRegistry errors;
  chain::GrpcQueryRouter router;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (size == 0) return 0;
  const auto paths = world->router.Paths();
  const std::string& path = paths[data[0] % paths.size()];
  chain::Context ctx = world->Ctx();
  chain::QueryAnswer a = world->router.Query(ctx, path, zelk::core::ByteView(data + 1, size - 1));
  switch (a.code) {
    case chain::kGrpcOk:
    case chain::kGrpcUnknown:
    case chain::kGrpcInvalidArgument:
    case chain::kGrpcNotFound:
    case chain::kGrpcUnimplemented:
    case chain::kGrpcInternal:
      break;
    default:
      std::abort();
  }
  if ((a.code == chain::kGrpcOk) == a.error.has_value()) std::abort();
  return 0;
}
