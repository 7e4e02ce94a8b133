/*
 * Reads and writes one JSON record per store key, and builds those keys by plain concatenation. An
 * absent key reads as an empty optional, while a failed read or parse is an error, so callers can
 * tell them apart.
 */
#include "platform/chain/fakes/json_record.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {

core::Result<std::optional<proto::Json>> GetJson(KVStore& store, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> bytes, store.Get(key));
  if (!bytes) return std::optional<proto::Json>();
  ASSIGN_OR_RETURN(proto::Json j, core::ReadJson(std::string_view(
                                      reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  return std::optional<proto::Json>(std::move(j));
}

core::Status PutJson(KVStore& store, core::ByteView key, const proto::Json& value) {
  const std::string text = value.dump();
  return store.Set(key, core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

core::Bytes RecordKey(uint8_t prefix, std::initializer_list<core::ByteView> parts) {
  core::Bytes key{prefix};
  // No length or separator goes between parts, so fixed-width parts keep keys unambiguous.
  for (core::ByteView p : parts) key.insert(key.end(), p.begin(), p.end());
  return key;
}

}  // namespace zelk::chain::fakes
