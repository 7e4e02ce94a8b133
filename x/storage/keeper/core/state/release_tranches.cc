#include "x/storage/keeper/core/state/release_tranches.h"

#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {
constexpr size_t kReleaseTrancheKeyLen = 37;
}  // namespace

core::Status SetDealReleaseTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   uint32_t index, const DealReleaseTranche& tranche) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeDealReleaseTranche(tranche));
  return k.store(ctx).Set(ReleaseTrancheKey(intent_id, index), value);
}

core::Result<Found<DealReleaseTranche>> GetDealReleaseTranche(const Keeper& k, chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              uint32_t index) {
  ASSIGN_OR_RETURN(auto raw, k.store(ctx).Get(ReleaseTrancheKey(intent_id, index)));
  Found<DealReleaseTranche> out;
  if (!raw) return out;
  auto decoded = DecodeDealReleaseTranche(*raw);
  if (!decoded) {
    return core::Fail(core::Error::WrapText("decode deal release tranche " +
                                                core::HexEncode(intent_id) + "/" + Dec(index) +
                                                ": " + decoded.error().Text(),
                                            decoded.error()));
  }
  out.value = std::move(*decoded);
  out.found = true;
  return out;
}

core::Status ensureNoDealReleaseTranches(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(ReleaseTranchePrefix(intent_id)));
  // Every row is looked at, so that a malformed one is named wherever it lies.
  size_t rows = 0;
  core::Status broken;
  for (; it->Valid() && broken; it->Next()) {
    ++rows;
    if (it->Key().size() != kReleaseTrancheKeyLen) {
      broken = core::Fail(
          Wrapf(ErrReleaseTrancheInvariant(), "tranche key length %d", {Dec(it->Key().size())}));
    } else if (auto decoded = DecodeDealReleaseTranche(it->Value()); !decoded) {
      broken = core::Fail(Wrapf(ErrReleaseTrancheInvariant(), "%s", {decoded.error().Text()}));
    }
  }
  RETURN_IF_ERROR(it->Close());
  RETURN_IF_ERROR(broken);
  if (rows > 0) return core::Fail(ErrReleaseTrancheInvariant());
  return {};
}

}  // namespace zelk::storage::keeper
