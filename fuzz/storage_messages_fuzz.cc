// Decodes outside bytes as each storage record, transaction, query and event message and each
// moderation message: decoding must never crash, and whatever decodes must encode to bytes
// that decode and encode to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/proto/registry.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "proto/zelk/storage/events.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace {

bool Registered() {
  return zelk::storage::RegisterStorageProtoFile().has_value() &&
         zelk::storage::RegisterEventsProtoFile().has_value() &&
         zelk::storage::RegisterGenesisProtoFile().has_value() &&
         zelk::storage::RegisterTxProtoFile().has_value() &&
         zelk::storage::RegisterQueryProtoFile().has_value() &&
         zelk::moderation::v1::RegisterOstrelProtoFile().has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = Registered();
  if (!registered || size == 0) return 0;
  const auto& types = zelk::proto::RegisteredTypes();
  // The first byte picks the record; the rest is its encoding.
  const std::string& name = types[data[0] % types.size()];
  std::unique_ptr<zelk::proto::Message> m = zelk::proto::NewMessage(name);
  if (!m->Unmarshal(zelk::core::ByteView(data + 1, size - 1)).has_value()) return 0;
  (void)m->String();
  const auto once = m->Marshal();
  if (!once.has_value() || once->size() != m->Size()) std::abort();
  std::unique_ptr<zelk::proto::Message> again = m->New();
  if (!again->Unmarshal(*once).has_value()) std::abort();
  const auto twice = again->Marshal();
  if (!twice.has_value() || *twice != *once) std::abort();
  return 0;
}
