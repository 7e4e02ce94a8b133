/*
 * Stores, reads and deletes the release tranches of a deal, and works out how much of a share is
 * due in which time window. Tranche rows are keyed by intent first, so they can be addressed
 * directly, while the two time indexes are keyed by time first and have to be scanned for an
 * intent's rows. The intent's stored tranche count decides how many rows must exist. The window
 * functions at the end are pure arithmetic: one finds the current window, the other turns a window
 * into a running total.
 */
#include "x/storage/keeper/economics/release_tranches.h"

#include <algorithm>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/base/keeper_errors.h"
#include "x/storage/keeper/economics/economics_errors.h"
#include "x/storage/keeper/keys/economics_keys.h"
#include "x/storage/keeper/state/intent_records.h"

namespace zelk::storage::keeper {

namespace {

// One prefix byte, 32 bytes of intent id and 4 of tranche number.
constexpr size_t kTrancheKeyLen = 37;
// One prefix byte, 8 bytes of time and 32 of intent id.
constexpr size_t kTimeIndexKeyLen = 41;


// The rows of one time index that belong to the intent.
core::Result<std::vector<core::Bytes>> IntentIndexRows(chain::KVStore& store, uint8_t prefix_byte,
                                                       const Hash& intent_id) {
  std::vector<core::Bytes> keys;
  const core::Bytes prefix{prefix_byte};
  // The time stands before the id in the key, so no narrower prefix would find one intent: the
  // cost grows with the whole index, not with the deal.
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(prefix));
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    // This also guards the comparison below, which reads 32 bytes from offset 9, just past the
    // prefix byte and the time.
    if (key.size() != kTimeIndexKeyLen) continue;
    if (std::equal(intent_id.begin(), intent_id.end(), key.begin() + 9)) {
      // Keys are copied out so that the caller can delete the rows after the iterator is closed.
      keys.emplace_back(key.begin(), key.end());
    }
  }
  RETURN_IF_ERROR(it->Close());
  return keys;
}

}  // namespace

core::Status SetDealReleaseTranche(const Keeper& k, chain::Context& ctx, uint32_t tranche,
                                   const Hash& intent_id, const DealReleaseTranche& t) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeDealReleaseTranche(t));
  auto store = k.store(ctx);
  return store.Set(ReleaseTrancheKey(intent_id, tranche), value);
}

core::Result<Found<DealReleaseTranche>> GetDealReleaseTranche(const Keeper& k,
                                                              chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              uint32_t tranche) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(ReleaseTrancheKey(intent_id, tranche)));
  if (!raw) return Found<DealReleaseTranche>{};
  auto t = DecodeDealReleaseTranche(*raw);
  if (!t) {
    return core::Fail(core::Error::WrapText("decode deal release tranche " +
                                                core::HexEncode(intent_id) + "/" +
                                                std::to_string(tranche) + ": " + t.error().Text(),
                                            t.error()));
  }
  return Found<DealReleaseTranche>{std::move(*t), true};
}

core::Result<std::vector<DealReleaseTranche>> dealReleaseTranches(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id) {
  auto intent = GetIntent(k, ctx, intent_id);
  // A failed read of the intent is reported as the same invariant error as an absent intent, so
  // the cause is not passed on.
  if (!intent || !intent->found) return core::Fail(ErrReleaseTrancheInvariant());
  std::vector<DealReleaseTranche> out;
  out.reserve(intent->value.ReleaseTrancheCount);
  for (uint32_t n = 0; n < intent->value.ReleaseTrancheCount; ++n) {
    ASSIGN_OR_RETURN(auto t, GetDealReleaseTranche(k, ctx, intent_id, n));
    if (!t.found) return core::Fail(ErrReleaseTrancheInvariant());
    out.push_back(std::move(t.value));
  }
  return out;
}

core::Status ensureNoDealReleaseTranches(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(ReleaseTranchePrefix(intent_id)));
  // Finding a good row does not end the scan, so a malformed row further on is still reported with
  // its own detail instead of the bare error.
  bool seen = false;
  for (; it->Valid(); it->Next()) {
    if (it->Key().size() != kTrancheKeyLen) {
      // The length is taken before Close, while the iterator still stands on the key.
      const size_t len = it->Key().size();
      RETURN_IF_ERROR(it->Close());
      return core::Fail(TrancheInvariantError("tranche key length " + std::to_string(len)));
    }
    auto t = DecodeDealReleaseTranche(it->Value());
    if (!t) {
      RETURN_IF_ERROR(it->Close());
      return core::Fail(TrancheInvariantError(t.error().Text()));
    }
    seen = true;
  }
  RETURN_IF_ERROR(it->Close());
  if (seen) return core::Fail(ErrReleaseTrancheInvariant());
  return {};
}

core::Status deleteDealReleaseState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    uint32_t tranche_count) {
  auto store = k.store(ctx);
  // Rows are deleted by number, not by scan, so a count that is too low would leave the higher
  // tranches behind.
  for (uint32_t n = 0; n < tranche_count; ++n) {
    RETURN_IF_ERROR(store.Delete(ReleaseTrancheKey(intent_id, n)));
  }
  for (uint8_t p : {prefix::kDeferredRelease, prefix::kPermanentSubsidy}) {
    ASSIGN_OR_RETURN(auto keys, IntentIndexRows(store, p, intent_id));
    for (const core::Bytes& key : keys) RETURN_IF_ERROR(store.Delete(key));
  }
  return {};
}

core::BigInt deferredReleaseTarget(const core::BigInt& share, int64_t window, int64_t windows) {
  if (share.sign() <= 0 || windows <= 0) return 0;
  // Caps the total at the share. Without it, window 5 of 3 on a share of 100 would give 200.
  if (window >= windows - 1) return share;
  // A running total, rounded down, not the amount of one window: a share of 100 over 3 windows
  // gives 33, then 66, then 100 by the line above.
  return share * core::BigInt(window + 1) / core::BigInt(windows);
}

std::optional<ReleaseWindow> currentReleaseWindow(const DealReleaseTranche& t, int64_t now) {
  const int64_t step = t.ReleaseEpochSeconds;
  // Refusing now at or before the start also keeps the subtraction below from going negative.
  if (t.StartUnix <= 0 || t.EndUnix <= t.StartUnix || step <= 0 || now <= t.StartUnix) {
    return std::nullopt;
  }
  // Rounds up, so a short last window counts in full: start 100, end 350 and step 100 give 249 /
  // 100 + 1 = 3 windows.
  const int64_t windows = (t.EndUnix - t.StartUnix - 1) / step + 1;
  // A time exactly on a boundary belongs to the window that ends there: with the same numbers, 200
  // is in window 0 and 201 in window 1. Past the end the result stays at the last window, so 1000
  // gives 2, not 8.
  const int64_t current = std::min((now - t.StartUnix - 1) / step, windows - 1);
  return ReleaseWindow{current, windows};
}

}  // namespace zelk::storage::keeper
