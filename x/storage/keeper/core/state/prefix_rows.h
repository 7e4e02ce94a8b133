// A prefix walk over the module's store that copies each row out of the walk, for scans whose
// callers read the store as they go and write only after the walk is closed.
#pragma once

#include <optional>
#include <vector>

#include "platform/chain/context.h"
#include "platform/chain/store/prefix_end.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

struct PrefixRow {
  core::Bytes key;
  core::Bytes value;
};

// Calls `visit` (PrefixRow -> Result<bool>: true to go on) for each row under `prefix` in
// ascending key order until it answers false or fails. The walk is closed before this
// returns; the visitor may read the store but must not write it.
template <typename Visit>
core::Status ScanPrefixRows(const Keeper& k, chain::Context& ctx, const core::Bytes& prefix,
                            Visit&& visit) {
  auto st = k.store(ctx);
  const std::optional<core::Bytes> end = chain::PrefixEnd(prefix);
  ASSIGN_OR_RETURN(auto it,
                   st.Ascending(prefix, end ? std::optional<core::ByteView>(*end) : std::nullopt));
  for (; it->Valid(); it->Next()) {
    PrefixRow row{core::Bytes(it->Key().begin(), it->Key().end()),
                  core::Bytes(it->Value().begin(), it->Value().end())};
    auto more = visit(row);
    if (!more) {
      (void)it->Close();
      return std::unexpected(more.error());
    }
    if (!*more) break;
  }
  return it->Close();
}

// The rows under `prefix` in ascending key order, copied out of a closed walk: as many as
// `limit`, and the first row even when `limit` is 0.
inline core::Result<std::vector<PrefixRow>> FirstPrefixRows(const Keeper& k, chain::Context& ctx,
                                                            const core::Bytes& prefix,
                                                            size_t limit) {
  std::vector<PrefixRow> rows;
  RETURN_IF_ERROR(ScanPrefixRows(k, ctx, prefix, [&](const PrefixRow& row) -> core::Result<bool> {
    rows.push_back(row);
    return rows.size() < limit;
  }));
  return rows;
}

// Deletes the keys in order; the store's error stops it.
inline core::Status DeleteRowKeys(const Keeper& k, chain::Context& ctx,
                                  const std::vector<core::Bytes>& keys) {
  auto st = k.store(ctx);
  for (const core::Bytes& key : keys) RETURN_IF_ERROR(st.Delete(key));
  return {};
}

}  // namespace zelk::storage::keeper
