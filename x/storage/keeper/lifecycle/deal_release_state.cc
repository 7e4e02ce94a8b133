/*
 * Reads, writes and clears the rows that describe how a deal's miner fee is released. Tranche rows
 * start with the intent id and are reached directly by number, while the two time indexes put the
 * time first, so an intent's rows there are found by walking the whole index. Reading takes the
 * number of tranches from the intent record, but deleting takes it from the caller.
 */
#include "x/storage/keeper/lifecycle/deal_release_state.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/base/keeper_errors.h"
#include "x/storage/keeper/keys/economics_keys.h"
#include "x/storage/keeper/keys/key_bytes.h"
#include "x/storage/keeper/keys/prefixes.h"
#include "x/storage/keeper/state/intent_records.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// The keys of one time index whose last 32 bytes are the intent id.
core::Result<std::vector<core::Bytes>> IndexKeysOfIntent(chain::KVStore& store, uint8_t prefix,
                                                         const Hash& intent_id) {
  // The walk costs time in proportion to the rows of all intents under the prefix, not just those
  // of this one.
  std::vector<core::Bytes> keys;
  const core::Bytes start = KeyBytes({prefix});
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(start));
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    // The length test comes first because it makes stepping back 32 bytes from the end valid. A
    // 41-byte key is 1 prefix byte, 8 time bytes and the id; keys of another length are passed
    // over without an error.
    if (key.size() == kReleaseIndexKeyLen &&
        std::equal(intent_id.begin(), intent_id.end(), key.end() - intent_id.size())) {
      // The bytes are copied because the caller uses the keys after the iterator is closed.
      keys.emplace_back(key.begin(), key.end());
    }
  }
  RETURN_IF_ERROR(it->Close());
  return keys;
}

}  // namespace

core::Status SetDealReleaseTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   uint32_t index, const DealReleaseTranche& tranche) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeDealReleaseTranche(tranche));
  return k.store(ctx).Set(ReleaseTrancheKey(intent_id, index), value);
}

core::Result<Found<DealReleaseTranche>> GetDealReleaseTranche(const Keeper& k, chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              uint32_t index) {
  ASSIGN_OR_RETURN(auto value, k.store(ctx).Get(ReleaseTrancheKey(intent_id, index)));
  if (!value) return Found<DealReleaseTranche>{};
  ASSIGN_OR_RETURN(DealReleaseTranche t, DecodeDealReleaseTranche(*value));
  return Found<DealReleaseTranche>{std::move(t), true};
}

core::Result<std::vector<DealReleaseTranche>> dealReleaseTranches(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id) {
  auto intent = GetIntent(k, ctx, intent_id);
  if (!intent || !intent->found) return core::Fail(ErrReleaseTrancheInvariant());
  std::vector<DealReleaseTranche> tranches;
  // A count of 3 reads tranches 0, 1 and 2; a count of 0 gives an empty list and no error. A gap
  // fails the whole call, so callers never get a shortened list.
  for (uint32_t i = 0; i < intent->value.ReleaseTrancheCount; ++i) {
    ASSIGN_OR_RETURN(Found<DealReleaseTranche> t, GetDealReleaseTranche(k, ctx, intent_id, i));
    if (!t.found) return core::Fail(ErrReleaseTrancheInvariant());
    tranches.push_back(std::move(t.value));
  }
  return tranches;
}

core::Status deleteDealReleaseState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    uint32_t count) {
  auto store = k.store(ctx);
  // Rows numbered count or higher stay in the store, so count must cover each tranche written:
  // with 2, rows 0 and 1 go and row 2 remains.
  for (uint32_t i = 0; i < count; ++i) {
    RETURN_IF_ERROR(store.Delete(ReleaseTrancheKey(intent_id, i)));
  }
  for (uint8_t p : {prefix::kDeferredRelease, prefix::kPermanentSubsidy}) {
    // The helper closes its iterator before returning, so no key is deleted from under an open
    // walk.
    ASSIGN_OR_RETURN(std::vector<core::Bytes> keys, IndexKeysOfIntent(store, p, intent_id));
    for (const core::Bytes& key : keys) RETURN_IF_ERROR(store.Delete(key));
  }
  return {};
}

core::Status ensureNoDealReleaseTranches(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(ReleaseTranchePrefix(intent_id)));
  core::Status found;
  // One row is enough to fail, so just the first is looked at; the branches below merely choose
  // the error that describes it.
  if (it->Valid()) {
    if (it->Key().size() != kReleaseTrancheKeyLen) {
      found = core::Fail(
          Wrapf(ErrReleaseTrancheInvariant(), "tranche key length %d", {Dec(it->Key().size())}));
    } else if (auto t = DecodeDealReleaseTranche(it->Value()); !t) {
      found = core::Fail(Wrapf(ErrReleaseTrancheInvariant(), "%v", {t.error().Text()}));
    } else {
      found = core::Fail(ErrReleaseTrancheInvariant());
    }
  }
  // The iterator is closed before the verdict is returned, and an error from closing takes
  // precedence over it.
  RETURN_IF_ERROR(it->Close());
  return found;
}

}  // namespace zelk::storage::keeper
