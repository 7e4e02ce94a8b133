// Back-off for the entries of an end-of-block queue that fail. No single entry may stop the
// chain: a queue's sweep handles each entry on a branch of its own, and an entry whose handling
// fails is put back with a back-off instead of failing the sweep. Past its last attempt the
// entry is parked: taken out of its queue and kept, value and all, beside it, for an operator
// to look at; the sweep names it in the block's events. A row the sweep cannot read at all (a
// key of another width, a value that does not decode) is parked at once, under its whole key.
//
// Rows (the queue's own key `entry_key` follows a one-byte queue tag):
//   back-off  0xC8 || tag || entry_key  ->  attempts (2 bytes) || next height (8 bytes),
//             unsigned big-endian, 10 bytes; absent for an entry that never failed
//   parked    0xC9 || tag || entry_key  ->  the entry's value when it was parked
//
// After the n-th failure at height H the entry is due again at H + 2^min(n-1, 4) (1, 2, 4, 8,
// then 16 blocks); the kEntryMaxAttempts-th failure parks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

inline constexpr uint8_t kBackoffQueuePurge = 0x01;
inline constexpr uint8_t kBackoffQueueAutoFinalize = 0x02;
inline constexpr uint16_t kEntryMaxAttempts = 16;

struct EntryFailure {
  uint16_t attempts = 0;     // failures so far, this one included
  uint64_t next_height = 0;  // when not parked
  bool parked = false;
};

// The key of the entry's back-off row.
core::Bytes EntryBackoffKey(uint8_t tag, core::ByteView entry_key);
// Whether the entry may be handled at the block's height: it never failed, or its back-off has
// run out. Errors: the store's; "entry back-off of %d bytes" for a row that is not 10 bytes.
core::Result<bool> EntryDue(const Keeper& k, chain::Context& ctx, uint8_t tag,
                            core::ByteView entry_key);
// After the entry was handled: its back-off row goes.
core::Status ClearEntryBackoff(const Keeper& k, chain::Context& ctx, uint8_t tag,
                               core::ByteView entry_key);
// After the entry's handling failed: raises its back-off, or, on its last attempt, parks it
// (deletes `entry_key` and its back-off row, keeps `entry_value` in the parked row).
core::Result<EntryFailure> RecordEntryFailure(const Keeper& k, chain::Context& ctx, uint8_t tag,
                                              core::ByteView entry_key,
                                              core::ByteView entry_value);
// Parks a row of the queue at once: deletes `entry_key` and its back-off row, keeps
// `entry_value` in the parked row.
core::Status ParkEntry(const Keeper& k, chain::Context& ctx, uint8_t tag, core::ByteView entry_key,
                       core::ByteView entry_value);
// A row of a queue that its sweep cannot read, as it is stored, and why.
struct UnreadableRow {
  core::Bytes key;
  core::Bytes value;
  std::string error;
};
// Parks the row at once (ParkEntry) and names it in the block's events, `event_type` with
// "key" (the row's whole key in hexadecimal) and "error", and in the log.
core::Status ParkUnreadableRow(const Keeper& k, chain::Context& ctx, uint8_t tag,
                               std::string_view event_type, const UnreadableRow& row);
// The parked value of an entry, if it is parked.
core::Result<std::optional<core::Bytes>> ParkedEntry(const Keeper& k, chain::Context& ctx,
                                                     uint8_t tag, core::ByteView entry_key);

}  // namespace zelk::storage::keeper
