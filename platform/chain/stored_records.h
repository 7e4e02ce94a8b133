// Protobuf records in a module's key-value store: a single read that treats a value which does
// not decode as absent, a write of a record's encoding, and a walk over a prefix that passes
// undecodable values over. The only errors are the store's own (out of gas, a closed walk).
#pragma once

#include <optional>
#include <vector>

#include "platform/chain/store/kv_store.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"

namespace zelk::chain {

template <typename T>
core::Result<std::optional<T>> ReadRecord(KVStore& st, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, st.Get(key));
  if (!raw) return std::optional<T>();
  T record;
  if (!proto::UnmarshalFresh(record, *raw)) return std::optional<T>();
  return std::optional<T>(std::move(record));
}

inline core::Status WriteRecord(KVStore& st, core::ByteView key, const proto::Message& record) {
  ASSIGN_OR_RETURN(core::Bytes value, record.Marshal());
  return st.Set(key, value);
}

// Every decodable value under `prefix`, in ascending key order.
template <typename T>
core::Result<std::vector<T>> RecordsUnder(KVStore& st, core::ByteView prefix) {
  std::vector<T> out;
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(prefix));
  for (; it->Valid(); it->Next()) {
    T record;
    if (!proto::UnmarshalFresh(record, it->Value())) continue;
    out.push_back(std::move(record));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

}  // namespace zelk::chain
