/*
 * Keeps the rows of the queue in the module store, under keys that start with the due height.
 * Since an intent id alone does not give the key, each operation on an intent first collects its
 * rows with RowsOfIntent, and a second row under another key is refused before anything is written
 * or deleted. Lookups and receipt updates then decode and check the value, while a removal needs
 * the key alone.
 */
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Reads `width` bytes with the most significant first: 01 02 gives 258. There is no bounds test
// here, so the caller must have checked the length, and a width above 8 would shift the leading
// bytes out.
uint64_t ReadBE(core::ByteView b, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b[offset + i];
  return v;
}

core::Error Broken(std::string_view format, std::initializer_list<std::string_view> args) {
  return Wrapf(ErrAutoFinalizeQueueInvariant(), format, args);
}

// The id starts at byte 9, after the one-byte prefix and the 8-byte height. std::equal is given no
// end for the key, so the key must be known to hold 41 bytes before this is called.
bool KeyHoldsIntent(core::ByteView key, const Hash& intent_id) {
  return std::equal(intent_id.begin(), intent_id.end(), key.begin() + 9);
}

struct QueueRow {
  core::Bytes key;
  core::Bytes value;
};

// The rows of the intent, each key checked for its length on the way.
core::Result<std::vector<QueueRow>> RowsOfIntent(const Keeper& k, chain::Context& ctx,
                                                 const Hash& intent_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(AutoFinalizeQueuePrefix()));
  std::vector<QueueRow> rows;
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    // Tested before the id is compared, and so for the rows of other intents too: one key of
    // another length fails the operation whichever intent was asked for.
    if (key.size() != kAutoFinalizeQueueKeyLen) {
      return core::Fail(Broken("queue key length %d", {Dec(key.size())}));
    }
    if (!KeyHoldsIntent(key, intent_id)) continue;
    // Key and value are copied into owned bytes, so the rows stay usable after the iterator has
    // moved on and been closed.
    rows.push_back({core::Bytes(key.begin(), key.end()),
                    core::Bytes(it->Value().begin(), it->Value().end())});
  }
  RETURN_IF_ERROR(it->Close());
  return rows;
}

core::Error Duplicate(const Hash& intent_id) {
  return Broken("duplicate intent %s", {core::HexEncode(intent_id)});
}

// A value out of range fails with the validator's text as the detail of the queue invariant error.
core::Result<AutoFinalizeQueue> DecodeValid(core::ByteView value) {
  ASSIGN_OR_RETURN(AutoFinalizeQueue e, DecodeAutoFinalizeQueue(value));
  auto valid = ValidateAutoFinalizeQueue(e);
  if (!valid) return core::Fail(Broken("%s", {valid.error().Text()}));
  return e;
}

// The intent's one entry with its key, or nothing.
core::Result<std::optional<std::pair<core::Bytes, AutoFinalizeQueue>>> EntryOfIntent(
    const Keeper& k, chain::Context& ctx, const Hash& intent_id) {
  ASSIGN_OR_RETURN(std::vector<QueueRow> rows, RowsOfIntent(k, ctx, intent_id));
  if (rows.size() > 1) return core::Fail(Duplicate(intent_id));
  // An intent without a row is no error: the getter reports it as not found and the receipt update
  // does nothing.
  if (rows.empty()) return std::nullopt;
  ASSIGN_OR_RETURN(AutoFinalizeQueue e, DecodeValid(rows[0].value));
  return std::make_pair(std::move(rows[0].key), e);
}

}  // namespace

const core::Error& ErrAutoFinalizeQueueInvariant() {
  static const core::Error kErr = core::Error::New("auto-finalize queue invariant is broken");
  return kErr;
}

// The fields fill 2 + 4 + 2 + 8 = 16 bytes, and their order must match the offsets 0, 2, 6 and 8
// that DecodeAutoFinalizeQueue reads.
core::Bytes EncodeAutoFinalizeQueue(const AutoFinalizeQueue& e) {
  return KeyBytes({}).U16(e.Attempts).U32(e.LastErrorCode).U16(e.ReadyReceipts).U64(
      e.EnqueuedHeight);
}

core::Result<AutoFinalizeQueue> DecodeAutoFinalizeQueue(core::ByteView v) {
  if (v.size() != kAutoFinalizeQueueValueBytes) {
    return core::Fail("auto-finalize queue value must be 16 bytes");
  }
  AutoFinalizeQueue e;
  e.Attempts = static_cast<uint16_t>(ReadBE(v, 0, 2));
  e.LastErrorCode = static_cast<uint32_t>(ReadBE(v, 2, 4));
  e.ReadyReceipts = static_cast<uint16_t>(ReadBE(v, 6, 2));
  e.EnqueuedHeight = ReadBE(v, 8, 8);
  return e;
}

// The limits themselves pass: 15 attempts and 256 receipts are accepted, while 16 attempts, 0
// receipts or 257 receipts fail.
core::Status ValidateAutoFinalizeQueue(const AutoFinalizeQueue& e) {
  if (e.Attempts > kAutoFinalizeMaxAttempts) {
    return core::Fail("auto-finalize queue attempts exceed live retry range");
  }
  if (e.ReadyReceipts == 0 || e.ReadyReceipts > kAutoFinalizeMaxReadyReceipts) {
    return core::Fail("auto-finalize queue ready receipts outside protocol cap");
  }
  return {};
}

// Tests the length alone: 8 bytes of height and 32 of intent id make 40.
core::Result<core::Bytes> DecodeAutoFinalizeCursor(core::ByteView value) {
  if (value.size() != kAutoFinalizeCursorBytes) {
    return core::Fail("auto-finalize cursor must be 40 bytes");
  }
  return core::Bytes(value.begin(), value.end());
}

core::Status SetAutoFinalizeQueue(const Keeper& k, chain::Context& ctx, uint64_t attempt_height,
                                  const Hash& intent_id, const AutoFinalizeQueue& entry) {
  auto valid = ValidateAutoFinalizeQueue(entry);
  if (!valid) return core::Fail(Broken("%s", {valid.error().Text()}));
  // An entry enqueued at height 100 can be due at 101 at the earliest.
  if (attempt_height == 0 || attempt_height <= entry.EnqueuedHeight) {
    return core::Fail(Broken("attempt height %d is not after enqueue height %d",
                             {Dec(attempt_height), Dec(entry.EnqueuedHeight)}));
  }
  const core::Bytes key = AutoFinalizeQueueKey(attempt_height, intent_id);
  ASSIGN_OR_RETURN(std::vector<QueueRow> rows, RowsOfIntent(k, ctx, intent_id));
  for (const QueueRow& row : rows) {
    // Moving an entry to another height therefore takes the removal of its old row first; a write
    // beside the old row fails here.
    if (row.key != key) return core::Fail(Duplicate(intent_id));
  }
  return k.store(ctx).Set(key, EncodeAutoFinalizeQueue(entry));
}

core::Result<Found<AutoFinalizeQueue>> GetAutoFinalizeQueue(const Keeper& k, chain::Context& ctx,
                                                            const Hash& intent_id) {
  ASSIGN_OR_RETURN(auto found, EntryOfIntent(k, ctx, intent_id));
  if (!found) return Found<AutoFinalizeQueue>{};
  return Found<AutoFinalizeQueue>{found->second, true};
}

core::Status updateAutoFinalizeReadyReceipts(const Keeper& k, chain::Context& ctx,
                                             uint16_t ready_receipts, const Hash& intent_id) {
  ASSIGN_OR_RETURN(auto found, EntryOfIntent(k, ctx, intent_id));
  if (!found) return {};
  AutoFinalizeQueue e = found->second;
  e.ReadyReceipts = ready_receipts;
  // Written back under the key that was found, so the due height stays as it was, as do the
  // attempts and the last error code.
  return k.store(ctx).Set(found->first, EncodeAutoFinalizeQueue(e));
}

core::Status deleteAutoFinalizeQueueForIntent(const Keeper& k, chain::Context& ctx,
                                              const Hash& intent_id) {
  // The value is not decoded on this path, so a row whose value is unreadable can still be
  // removed.
  ASSIGN_OR_RETURN(std::vector<QueueRow> rows, RowsOfIntent(k, ctx, intent_id));
  if (rows.size() > 1) return core::Fail(Duplicate(intent_id));
  if (rows.empty()) return {};
  return k.store(ctx).Delete(rows[0].key);
}

}  // namespace zelk::storage::keeper
