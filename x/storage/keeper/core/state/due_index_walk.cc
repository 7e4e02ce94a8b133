/*
 * Copies the due rows of one index into a vector under the checks that the index description
 * switches on. Any error drops the rows gathered so far, so a caller gets the full batch or none.
 */
#include "x/storage/keeper/core/state/due_index_walk.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

namespace {

constexpr size_t kTimeBytes = 8;

int64_t ReadTime(core::ByteView bytes) {
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

}  // namespace

core::Result<std::vector<DueRow>> CollectDueRows(chain::KVStore& store, const DueIndex& index,
                                                 int64_t cutoff, size_t limit,
                                                 const DueRowError& malformed) {
  std::vector<DueRow> due;
  if (limit == 0) return due;
  const size_t time_at = index.prefix.size();
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(index.prefix));
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    // The second test keeps the time slice inside the key even when `key_length` itself is too
    // short for prefix and time.
    if (key.size() != index.key_length || key.size() < time_at + kTimeBytes) {
      return core::Fail(malformed(DueRowFault::kLength, key));
    }
    const int64_t time = ReadTime(key.subspan(time_at, kTimeBytes));
    if (index.check_time && time < 0) {
      return core::Fail(malformed(DueRowFault::kNegativeTime, key));
    }
    // With cut-off 100, a row at 100 is due unless the index is strict. Length and time are
    // checked before this stop, the marker value after it, so a bad marker on a row not yet due
    // goes unreported.
    if (index.strictly_before ? time >= cutoff : time > cutoff) break;
    if (index.marker_value) {
      core::ByteView v = it->Value();
      if (v.size() != 1 || v[0] != prefix::kMarker) {
        return core::Fail(malformed(DueRowFault::kValue, key));
      }
    }
    // The key is copied because the iterator's view does not outlast the walk. With a 1-byte
    // prefix the rest begins at offset 9.
    due.push_back(DueRow{core::Bytes(key.begin(), key.end()), time, time_at + kTimeBytes});
    if (due.size() == limit) break;
  }
  RETURN_IF_ERROR(it->Close());
  return due;
}

}  // namespace zelk::storage::keeper
