// A module's key-value store: point reads and writes, and ordered walks over a range or a key
// prefix. Keys are non-empty byte strings ordered as unsigned bytes (key_order.h); values are
// byte strings, possibly empty.
//
// Every operation returns an error value: a metered view (gas_kv_store.h) refuses an operation
// that runs out of gas, and every store refuses an empty key with "store key is empty". The
// plain and branched stores fail for nothing else.
//
// Writes during a walk. A walk is live: each Next() moves to the first row after the current
// key in the store as it is at that moment. So rows written ahead of the walk are met, rows
// deleted ahead of it are skipped, rows behind it are never met again, and deleting or
// overwriting the row the walk stands on is allowed (the walk goes on from its key). A walk
// over a branch sees the writes made to the branch and to the stores under it alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/chain/store/iterator.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::chain {

// The rows a walk covers: keys k with start <= k, and k < end when there is an end. An empty
// start is the first key; no end is past the last key.
struct KeyRange {
  core::ByteView start;
  std::optional<core::ByteView> end;
};

class KVStore {
 public:
  KVStore() = default;
  KVStore(const KVStore&) = delete;
  KVStore& operator=(const KVStore&) = delete;
  virtual ~KVStore() = default;

  // The value under `key`, or no value when nothing is stored there.
  virtual core::Result<std::optional<core::Bytes>> Get(core::ByteView key) = 0;
  virtual core::Result<bool> Has(core::ByteView key) = 0;
  virtual core::Status Set(core::ByteView key, core::ByteView value) = 0;
  // Deleting a key that holds nothing is not an error.
  virtual core::Status Delete(core::ByteView key) = 0;
  // A walk over `range` (the bounds are copied). The walk must be closed or destroyed before
  // the store is.
  virtual core::Result<std::unique_ptr<Iterator>> Iterate(KeyRange range, Direction direction) = 0;

  // A number that moves with every write or delete made to this store or under it. A walk
  // over a branch compares it to notice writes made straight into the stores under the branch.
  virtual uint64_t WriteCount() const = 0;

  // Set with owned bytes, which a store that keeps them may take over instead of copying. A
  // refused write leaves both untouched.
  virtual core::Status SetOwned(core::Bytes&& key, core::Bytes&& value) { return Set(key, value); }

  // Walks over [start, end); `end` absent means to the last key.
  core::Result<std::unique_ptr<Iterator>> Ascending(core::ByteView start,
                                                    std::optional<core::ByteView> end) {
    return Iterate({start, end}, Direction::kAscending);
  }
  core::Result<std::unique_ptr<Iterator>> Descending(core::ByteView start,
                                                     std::optional<core::ByteView> end) {
    return Iterate({start, end}, Direction::kDescending);
  }
  // Walks over every key that starts with `prefix` (prefix_end.h gives the range's end).
  core::Result<std::unique_ptr<Iterator>> PrefixAscending(core::ByteView prefix);
  core::Result<std::unique_ptr<Iterator>> PrefixDescending(core::ByteView prefix);
};

}  // namespace zelk::chain
