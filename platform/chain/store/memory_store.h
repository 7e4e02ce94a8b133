// The in-memory key-value store: the base store of every module in the framework's multistore.
//
// Rows are kept in key order. While walks are open a deleted row stays in place, marked dead, so
// the walks' positions stay valid; the dead rows are removed when the last walk closes. Point
// reads, overwrites and deletes find their row through a hash index over the rows' keys, so
// their cost does not grow with the rows stored (a descent of the ordered rows touches about
// one cold node per level once the store outgrows the caches). Not thread-safe: the chain runs
// one block step at a time.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/chain/store/key_hash.h"
#include "platform/chain/store/key_order.h"
#include "platform/chain/store/kv_store.h"

namespace zelk::chain {

class MemoryStore final : public KVStore {
 public:
  MemoryStore() = default;
  ~MemoryStore() override;

  core::Result<std::optional<core::Bytes>> Get(core::ByteView key) override;
  core::Result<bool> Has(core::ByteView key) override;
  core::Status Set(core::ByteView key, core::ByteView value) override;
  core::Status SetOwned(core::Bytes&& key, core::Bytes&& value) override;
  core::Status Delete(core::ByteView key) override;
  core::Result<std::unique_ptr<Iterator>> Iterate(KeyRange range, Direction direction) override;

  uint64_t WriteCount() const override { return writes_; }

  // Number of live rows.
  size_t Size() const { return live_rows_; }

 private:
  class Walk;
  struct Row {
    core::Bytes value;
    bool live = true;
    // In dead_ (a row deleted, written again and deleted again is listed once).
    bool listed = false;
  };
  using Rows = std::map<core::Bytes, Row, KeyLess>;
  // Views of the rows' own keys (a map's keys never move), each to its row.
  using Index = std::unordered_map<core::ByteView, Rows::iterator, KeyHash, KeyEqual>;

  void WalkClosed();
  // The row under `key`, live or dead, or rows_.end().
  Rows::iterator Find(core::ByteView key);
  void Erase(Rows::iterator it);

  Rows rows_;
  Index index_;
  size_t live_rows_ = 0;
  uint64_t writes_ = 0;
  size_t open_walks_ = 0;
  // Rows deleted while walks were open, removed when the last walk closes.
  std::vector<Rows::iterator> dead_;
};

}  // namespace zelk::chain
