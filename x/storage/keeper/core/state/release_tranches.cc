/*
 * Stores the tranche records of a deal and keeps each moved release index row paired with a list
 * row under its intent. SetMovedReleaseRow writes both, and DeleteReleaseRow works out the list
 * key from the bytes of the index row, so the two must agree on that row's layout. The check that
 * an intent has no tranches walks its rows and reports a malformed one in preference to the plain
 * fact that rows exist.
 */
#include "x/storage/keeper/core/state/release_tranches.h"

#include <algorithm>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {
// One prefix byte, 32 of the intent id and 4 of the tranche number.
constexpr size_t kReleaseTrancheKeyLen = 37;
// One index prefix byte, 8 of the time and 32 of the intent id.
constexpr size_t kReleaseIndexRowLen = 41;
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
    // The text gains the intent and tranche number so that the bad row can be found, and the
    // decoder's error is passed along as the cause.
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
  // Starts as success, and a success tests as true: the loop condition `broken` means that no row
  // has failed so far, and the walk ends after the first that does.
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
  // The walk is closed before its outcome is looked at, so a malformed row does not leave it open.
  // An error from closing comes ahead of one found in the rows.
  RETURN_IF_ERROR(it->Close());
  RETURN_IF_ERROR(broken);
  if (rows > 0) return core::Fail(ErrReleaseTrancheInvariant());
  return {};
}

core::Status SetMovedReleaseRow(const Keeper& k, chain::Context& ctx, uint8_t index, int64_t time,
                                const Hash& intent_id) {
  auto store = k.store(ctx);
  // DeleteReleaseRow takes these bytes apart by fixed offsets, so a change of order or width here
  // must be made there as well.
  const core::Bytes row = KeyBytes({index}).Time(time).Id(intent_id);
  RETURN_IF_ERROR(store.Set(row, core::Bytes{prefix::kMarker}));
  return store.Set(MovedReleaseRowKey(intent_id, index, time), core::Bytes{prefix::kMarker});
}

core::Status DeleteReleaseRow(const Keeper& k, chain::Context& ctx, core::ByteView index_key) {
  auto store = k.store(ctx);
  RETURN_IF_ERROR(store.Delete(index_key));
  // A row of another width is still deleted, but no intent or time can be read from it, so no list
  // entry is looked for.
  if (index_key.size() != kReleaseIndexRowLen) return {};
  Hash id{};
  // Bytes 9 to 40 are the id. The width check above keeps this copy at exactly 32 bytes, the size
  // of the array.
  std::copy(index_key.begin() + 9, index_key.end(), id.begin());
  const auto time = static_cast<int64_t>(ReadBigEndian(index_key, 1, 8));
  return store.Delete(MovedReleaseRowKey(id, index_key[0], time));
}

}  // namespace zelk::storage::keeper
