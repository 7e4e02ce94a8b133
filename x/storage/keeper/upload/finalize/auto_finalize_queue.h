// The auto-finalize queue: intents that finalise themselves once uploaded, by the block height
// from which each may be examined.
//
//   key   := 0x88 | attempt height u64 | intent id (32)                 41 bytes
//   value := Attempts u16 | LastErrorCode u32 | ReadyReceipts u16 | EnqueuedHeight u64
//                                                                        16 bytes
//   cursor 0x8F := the last examined queue key without its prefix       40 bytes
//
// Every stored entry holds Attempts 0..15, ReadyReceipts 1..256 and an attempt height that is
// not 0 and lies after EnqueuedHeight; an intent has at most one entry. Every operation that
// reads the queue checks this and reports a break as ErrAutoFinalizeQueueInvariant() with a
// detail; nothing repairs the queue. Each operation scans the whole queue, since keys are
// ordered by height and not by intent.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr size_t kAutoFinalizeQueueValueBytes = 16;
inline constexpr size_t kAutoFinalizeCursorBytes = 40;
inline constexpr uint16_t kAutoFinalizeMaxAttempts = 15;
inline constexpr uint16_t kAutoFinalizeMaxReadyReceipts = 256;

struct AutoFinalizeQueue {
  uint16_t Attempts = 0;
  uint32_t LastErrorCode = 0;
  uint16_t ReadyReceipts = 0;
  uint64_t EnqueuedHeight = 0;

  bool operator==(const AutoFinalizeQueue&) const = default;
};

// "auto-finalize queue invariant is broken"
const core::Error& ErrAutoFinalizeQueueInvariant();

core::Bytes EncodeAutoFinalizeQueue(const AutoFinalizeQueue& e);
// "auto-finalize queue value must be 16 bytes" for any other length.
core::Result<AutoFinalizeQueue> DecodeAutoFinalizeQueue(core::ByteView value);
// Unwrapped: "auto-finalize queue attempts exceed live retry range", then "auto-finalize queue
// ready receipts outside protocol cap".
core::Status ValidateAutoFinalizeQueue(const AutoFinalizeQueue& e);
// "auto-finalize cursor must be 40 bytes" for any other length.
core::Result<core::Bytes> DecodeAutoFinalizeCursor(core::ByteView value);

// Validates and writes the entry of `intent_id` due at `attempt_height`. An entry under the
// very same key is overwritten; one of the intent under another key is "duplicate intent %x".
core::Status SetAutoFinalizeQueue(const Keeper& k, chain::Context& ctx, uint64_t attempt_height,
                                  const Hash& intent_id, const AutoFinalizeQueue& entry);
// The intent's entry (its attempt height is not given).
core::Result<Found<AutoFinalizeQueue>> GetAutoFinalizeQueue(const Keeper& k, chain::Context& ctx,
                                                            const Hash& intent_id);
// Replaces ReadyReceipts of the intent's entry, if any, without a range test.
core::Status updateAutoFinalizeReadyReceipts(const Keeper& k, chain::Context& ctx,
                                             uint16_t ready_receipts, const Hash& intent_id);
// Removes the intent's entry, if any.
core::Status deleteAutoFinalizeQueueForIntent(const Keeper& k, chain::Context& ctx,
                                              const Hash& intent_id);

}  // namespace zelk::storage::keeper
