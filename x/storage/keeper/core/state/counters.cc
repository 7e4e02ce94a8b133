/*
 * Each function reads or writes one fixed key in the keeper's store, with no cached copy, so a
 * number handed out belongs to the context's branch. The two Next functions follow one path: read
 * the last number, refuse at the type's maximum, store the successor, then return it. The plain
 * setters compare nothing with the stored value; callers must do that.
 */
#include "x/storage/keeper/core/state/counters.h"

#include <limits>
#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Most significant byte first, so 01 00 gives 256. Takes any width; callers check it before they
// trust the number.
uint64_t ReadBigEndian(core::ByteView bytes) {
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace

core::Result<uint64_t> NextIntentCounter(const Keeper& k, chain::Context& ctx) {
  auto st = k.store(ctx);
  const core::Bytes key = IntentCounterKey();
  ASSIGN_OR_RETURN(std::optional<core::Bytes> stored, st.Get(key));
  uint64_t current = 0;
  if (stored && !stored->empty()) {
    if (stored->size() != 8) return core::Fail(ErrCounterExhausted());
    current = ReadBigEndian(*stored);
  }
  // Without this test the addition would wrap to 0 and numbers already handed out would come
  // again.
  if (current == std::numeric_limits<uint64_t>::max()) {
    return core::Fail(ErrCounterExhausted());
  }
  const uint64_t next = current + 1;
  // The number is returned only once it is stored; a failed write hands out nothing.
  RETURN_IF_ERROR(st.Set(key, KeyBytes({}).U64(next).Bytes()));
  return next;
}

core::Result<uint32_t> minerHighWater(const Keeper& k, chain::Context& ctx) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> stored, st.Get(MinerHighWaterKey()));
  if (!stored) return uint32_t{0};
  // An empty value fails here too, unlike in the intent counter, where it reads as 0.
  if (stored->size() != 4) {
    return core::Fail(
        Wrapf(ErrMinerRecordInvalid(), "miner ID counter width %d, want 4", {Dec(stored->size())}));
  }
  return static_cast<uint32_t>(ReadBigEndian(*stored));
}

// Writes the mark as given, even a lower one, so the caller must keep it from falling.
core::Status setMinerHighWater(const Keeper& k, chain::Context& ctx, uint32_t mark) {
  auto st = k.store(ctx);
  return st.Set(MinerHighWaterKey(), KeyBytes({}).U32(mark).Bytes());
}

core::Result<std::optional<uint32_t>> minerCount(const Keeper& k, chain::Context& ctx) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> stored, st.Get(MinerCountKey()));
  // No value is kept apart from a count of 0, so a chain without the counter does not look like
  // one without miners.
  if (!stored) return std::optional<uint32_t>();
  if (stored->size() != 4) {
    return core::Fail(
        Wrapf(ErrMinerRecordInvalid(), "miner count width %d, want 4", {Dec(stored->size())}));
  }
  return std::optional<uint32_t>(static_cast<uint32_t>(ReadBigEndian(*stored)));
}

// Replaces the whole count; raising it takes a read through minerCount first.
core::Status setMinerCount(const Keeper& k, chain::Context& ctx, uint32_t count) {
  auto st = k.store(ctx);
  return st.Set(MinerCountKey(), KeyBytes({}).U32(count).Bytes());
}

core::Result<uint32_t> NextMinerID(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(uint32_t mark, minerHighWater(k, ctx));
  // A mark of 41 stores and returns 42. The highest id, 2^32 - 1, can still be handed out; the
  // call after it fails.
  if (mark == std::numeric_limits<uint32_t>::max()) return core::Fail(ErrCounterExhausted());
  RETURN_IF_ERROR(setMinerHighWater(k, ctx, mark + 1));
  return mark + 1;
}

}  // namespace zelk::storage::keeper
