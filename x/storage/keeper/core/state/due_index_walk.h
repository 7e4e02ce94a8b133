// The one way the keeper walks a time-ordered index (upload deadlines 0x8C, billing expiry
// 0x9F, session due 0x96 0x03, the repair and delete indexes, challenge deadlines, deferred
// releases, permanent subsidies, redemptions, vesting prunes):
//
//   1. a prefix walk on the index's prefix bytes: rows come in ascending time, then ascending
//      id bytes;
//   2. each row's key length, its time (top bit clear) and, for marker indexes, its value are
//      checked; a malformed row ends the walk with the caller's error for it;
//   3. the walk stops at the first row whose time lies after the cut-off (or, for an index
//      whose rows are due strictly before it, at or after the cut-off), even when later rows
//      would be due again;
//   4. it stops when the caller's limit of rows is reached;
//   5. the due rows are gathered and the walk is closed before the caller acts on them, so
//      acting may write the index freely.
//
// key := prefix bytes | time (8 bytes, big-endian signed Unix seconds) | the rest (fixed width)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/chain/store/kv_store.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage::keeper {

// What is wrong with a row.
enum class DueRowFault {
  kLength,        // the key is not `key_length` bytes
  kNegativeTime,  // the time has its top bit set
  kValue,         // a marker index row whose value is not the single byte 0x01
};

struct DueIndex {
  core::Bytes prefix;
  size_t key_length = 0;         // the whole key, prefix included
  bool check_time = true;        // refuse a time with its top bit set
  bool marker_value = false;     // the value must be the marker 0x01
  bool strictly_before = false;  // due only when the time is before the cut-off
};

struct DueRow {
  core::Bytes key;
  int64_t time = 0;
  size_t rest_offset = 0;  // where the fields after the time begin
  // The fields after the time (the id of most indexes).
  core::ByteView Rest() const { return core::ByteView(key).subspan(rest_offset); }
};

// The error for a malformed row, given its fault and its key.
using DueRowError = std::function<core::Error(DueRowFault fault, core::ByteView key)>;

// Gathers at most `limit` due rows of `index` with times up to `cutoff` (see above). Errors:
// the caller's error for the first malformed row met, the store's (out of gas).
core::Result<std::vector<DueRow>> CollectDueRows(chain::KVStore& store, const DueIndex& index,
                                                 int64_t cutoff, size_t limit,
                                                 const DueRowError& malformed);

}  // namespace zelk::storage::keeper
