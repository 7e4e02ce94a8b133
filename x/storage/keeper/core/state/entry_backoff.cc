/*
 * Keeps a retry record beside each failing queue entry and moves hopeless entries out of the
 * queue. A sweep asks EntryDue before it handles an entry, then calls ClearEntryBackoff on success
 * or RecordEntryFailure on failure. Failures raise the stored attempts until ParkEntry takes the
 * entry away; rows that cannot be read go to ParkEntry directly. The queue tag must be the same in
 * every call for an entry, since it is part of both row keys.
 */
#include "x/storage/keeper/core/state/entry_backoff.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

namespace {

constexpr size_t kBackoffValueLen = 10;

// The tag ahead of the entry's key keeps equal keys of different queues apart.
core::Bytes BackoffKey(uint8_t tag, core::ByteView entry_key) {
  return KeyBytes({prefix::kEntryBackoff, tag}).Raw(entry_key);
}

core::Bytes ParkedKey(uint8_t tag, core::ByteView entry_key) {
  return KeyBytes({prefix::kParkedEntry, tag}).Raw(entry_key);
}

uint64_t BackoffBigEndian(core::ByteView bytes) {
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

// The stored back-off: attempts and next height; nothing when absent.
core::Result<std::optional<EntryFailure>> ReadBackoff(const Keeper& k, chain::Context& ctx,
                                                      uint8_t tag, core::ByteView entry_key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, k.store(ctx).Get(BackoffKey(tag, entry_key)));
  if (!raw) return std::optional<EntryFailure>();
  // The exact width is checked first because the slices below take it for granted: 2 bytes of
  // attempts, then 8 of height.
  if (raw->size() != kBackoffValueLen) {
    return core::Fail("entry back-off of " + std::to_string(raw->size()) + " bytes");
  }
  EntryFailure f;
  f.attempts = static_cast<uint16_t>(BackoffBigEndian(core::ByteView(*raw).first(2)));
  f.next_height = BackoffBigEndian(core::ByteView(*raw).subspan(2));
  return std::optional<EntryFailure>(f);
}

}  // namespace

core::Bytes EntryBackoffKey(uint8_t tag, core::ByteView entry_key) {
  return BackoffKey(tag, entry_key);
}

core::Result<bool> EntryDue(const Keeper& k, chain::Context& ctx, uint8_t tag,
                            core::ByteView entry_key) {
  ASSIGN_OR_RETURN(std::optional<EntryFailure> f, ReadBackoff(k, ctx, tag, entry_key));
  // With next height 105 the entry waits through block 104 and is due from 105 on.
  return !f || static_cast<uint64_t>(ctx.BlockHeight()) >= f->next_height;
}

core::Status ClearEntryBackoff(const Keeper& k, chain::Context& ctx, uint8_t tag,
                               core::ByteView entry_key) {
  // The attempts go with the row, so only failures since the last success count and a later one
  // starts again at 1.
  return k.store(ctx).Delete(BackoffKey(tag, entry_key));
}

// Until the last attempt only the back-off row is written; the queue's own row stays where it is
// for the next try. A back-off row of the wrong width fails the call before anything is written.
core::Result<EntryFailure> RecordEntryFailure(const Keeper& k, chain::Context& ctx, uint8_t tag,
                                              core::ByteView entry_key,
                                              core::ByteView entry_value) {
  ASSIGN_OR_RETURN(std::optional<EntryFailure> before, ReadBackoff(k, ctx, tag, entry_key));
  EntryFailure f;
  // The sum is made in 32 bits and capped before it is narrowed, so a stored 65535 gives 16 and
  // does not wrap to 0.
  f.attempts = static_cast<uint16_t>(std::min<uint32_t>(
      before ? before->attempts + 1u : 1u, kEntryMaxAttempts));
  auto st = k.store(ctx);
  // The 16th failure ends here with `next_height` left at 0, and no new back-off row is written
  // because parking deletes the old one.
  if (f.attempts >= kEntryMaxAttempts) {
    f.parked = true;
    RETURN_IF_ERROR(ParkEntry(k, ctx, tag, entry_key, entry_value));
    return f;
  }
  // A negative height would turn into a huge number in the cast, so it is raised to 0 first.
  const uint64_t height = static_cast<uint64_t>(std::max<int64_t>(ctx.BlockHeight(), 0));
  // The third failure at height 100 gives 100 + 2^2 = 104; the sixth has its exponent capped at 4
  // and gives 116.
  f.next_height = height + (uint64_t{1} << std::min<uint16_t>(f.attempts - 1, 4));
  const core::Bytes value = KeyBytes({}).U16(f.attempts).U64(f.next_height);
  RETURN_IF_ERROR(st.Set(BackoffKey(tag, entry_key), value));
  return f;
}

// `entry_key` must be the entry's whole key in the keeper's store, since it is deleted as given.
// An error part-way does not undo the deletes already made through this context.
core::Status ParkEntry(const Keeper& k, chain::Context& ctx, uint8_t tag, core::ByteView entry_key,
                       core::ByteView entry_value) {
  auto st = k.store(ctx);
  RETURN_IF_ERROR(st.Delete(entry_key));
  RETURN_IF_ERROR(st.Delete(BackoffKey(tag, entry_key)));
  return st.Set(ParkedKey(tag, entry_key), entry_value);
}

core::Status ParkUnreadableRow(const Keeper& k, chain::Context& ctx, uint8_t tag,
                               std::string_view event_type, const UnreadableRow& row) {
  // Parking comes first, so the event and the log line appear only for a row that has really left
  // the queue.
  RETURN_IF_ERROR(ParkEntry(k, ctx, tag, row.key, row.value));
  const std::string key_hex = core::HexEncode(row.key);
  ctx.EventManager().Emit(
      chain::Event{std::string(event_type), {}}.Add("key", key_hex).Add("error", row.error));
  ctx.Logger().Error("unreadable queue row parked",
                     {{"event", std::string(event_type)}, {"key", key_hex}, {"error", row.error}});
  return {};
}

// Takes the same tag and whole key the entry was parked under. The parked row stays after the
// read.
core::Result<std::optional<core::Bytes>> ParkedEntry(const Keeper& k, chain::Context& ctx,
                                                     uint8_t tag, core::ByteView entry_key) {
  return k.store(ctx).Get(ParkedKey(tag, entry_key));
}

}  // namespace zelk::storage::keeper
