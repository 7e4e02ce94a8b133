/*
 * Keeps deal release tranches in the keeper's store and checks that an intent has none. Writing
 * and reading share one key, made of intent id and index, and one codec. The check walks the
 * intent's key prefix instead.
 */
#include "x/storage/keeper/state/release_tranches.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/base/keeper_errors.h"
#include "x/storage/keeper/keys/economics_keys.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {
constexpr size_t kReleaseTrancheKeyLen = 37;
}  // namespace

core::Status SetDealReleaseTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   uint32_t index, const DealReleaseTranche& tranche) {
  // Encoding comes first, so a tranche that cannot be encoded leaves the stored value as it was.
  ASSIGN_OR_RETURN(core::Bytes value, EncodeDealReleaseTranche(tranche));
  return k.store(ctx).Set(ReleaseTrancheKey(intent_id, index), value);
}

core::Result<Found<DealReleaseTranche>> GetDealReleaseTranche(const Keeper& k, chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              uint32_t index) {
  ASSIGN_OR_RETURN(auto raw, k.store(ctx).Get(ReleaseTrancheKey(intent_id, index)));
  Found<DealReleaseTranche> out;
  // An absent key is no error: `found` stays false. A stored value that fails to decode is an
  // error, not an absence.
  if (!raw) return out;
  ASSIGN_OR_RETURN(out.value, DecodeDealReleaseTranche(*raw));
  out.found = true;
  return out;
}

core::Status ensureNoDealReleaseTranches(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(ReleaseTranchePrefix(intent_id)));
  // The first entry settles it: whatever lies under the prefix fails with
  // ErrReleaseTrancheInvariant, and the length and decode checks only add detail to it.
  if (it->Valid()) {
    if (it->Key().size() != kReleaseTrancheKeyLen) {
      return core::Fail(
          Wrapf(ErrReleaseTrancheInvariant(), "tranche key length %d", {Dec(it->Key().size())}));
    }
    auto decoded = DecodeDealReleaseTranche(it->Value());
    if (!decoded) {
      return core::Fail(Wrapf(ErrReleaseTrancheInvariant(), "%s", {decoded.error().Text()}));
    }
    return core::Fail(ErrReleaseTrancheInvariant());
  }
  return it->Close();
}

}  // namespace zelk::storage::keeper
