// Feeds outside JSON text to the protobuf JSON reader of the storage records: it must never
// crash, and what it accepts must write and read back to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/proto/json.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zelk::storage::GenesisState g;
  if (!zelk::proto::UnmarshalJson(text, g).has_value()) return 0;
  for (auto style : {zelk::proto::JsonStyle::kPlain, zelk::proto::JsonStyle::kProto}) {
    zelk::storage::GenesisState back;
    if (!back.FromJson(g.ToJson(style)).has_value()) std::abort();
    // Absent amounts are written as "0"; compare through the encoding, where both are zero.
    if (back.Marshal().value() != g.Marshal().value()) std::abort();
  }
  return 0;
}
