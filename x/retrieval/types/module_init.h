// The retrieval types' start-up, run once before any retrieval message is encoded, decoded or
// looked up: the nine errors into the process's error registry, then the schema files in the
// order of their names (genesis, node, params, probe, query, tx), each after its own message
// types. Afterwards everything here is only read.
#pragma once

#include <array>
#include <string_view>

#include "platform/chain/module.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::retrieval {

inline constexpr std::string_view kModuleName = "retrieval";

// Runs the start-up once; later calls give the first call's result. Not safe to call from
// several threads at once before it has returned (start-up runs before other tasks).
[[nodiscard]] core::Status InitRetrievalModule();

struct SchemaFile {
  std::string_view path;
  core::ByteView (*descriptor)();  // the gzipped file descriptor
};
// The six schema files in registration order.
const std::array<SchemaFile, 6>& SchemaFiles();

// The retrieval module as an application holds it: types only, with no keeper, store, services
// or genesis. At start-up it registers its errors and schema files into the application's own
// registries (and runs the process's start-up first); nothing is registered as a transaction
// message, with the amino codec or with a router.
class RetrievalTypesModule final : public chain::Module {
 public:
  std::string_view Name() const override { return kModuleName; }
  core::Status RegisterInterfaces(chain::Registries& registries) override;
};

}  // namespace zelk::retrieval
