// Reading, writing and walking protobuf records in a module store. A value that does not
// decode reads as absent and is skipped by walks; the store's own errors pass through.
#pragma once

#include <functional>
#include <optional>

#include "platform/chain/store/kv_store.h"
#include "platform/core/error.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"

namespace zelk::agentkey {

template <typename T>
core::Result<std::optional<T>> ReadRecord(chain::KVStore& store, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, store.Get(key));
  if (!raw) return std::optional<T>();
  T record;
  if (!proto::UnmarshalFresh(record, *raw)) return std::optional<T>();
  return std::optional<T>(std::move(record));
}

inline core::Status WriteRecord(chain::KVStore& store, core::ByteView key,
                                const proto::Message& record) {
  ASSIGN_OR_RETURN(core::Bytes value, record.Marshal());
  return store.Set(key, value);
}

// Visits the decodable records under `prefix` in ascending key order until `visit` returns
// true. `visit` gets the full store key too.
template <typename T>
core::Status WalkRecords(chain::KVStore& store, core::ByteView prefix,
                         const std::function<bool(core::ByteView, const T&)>& visit) {
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(prefix));
  for (; it->Valid(); it->Next()) {
    T record;
    if (!proto::UnmarshalFresh(record, it->Value())) continue;
    if (visit(it->Key(), record)) break;
  }
  return it->Close();
}

}  // namespace zelk::agentkey
