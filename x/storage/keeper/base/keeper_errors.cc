/*
 * Defines the keeper's shared base errors, through a macro that writes one accessor function for
 * each name and text. The accessors hand out a reference to the same value on every call, while
 * the paused-surface error is built afresh and marked by its kind.
 */
#include "x/storage/keeper/base/keeper_errors.h"

namespace zelk::storage::keeper {

namespace {

// One error value per base, made once and never freed, so that Error::Is recognises it.
#define ZELK_KEEPER_BASE_ERROR(name, text)                                 \
  const core::Error& name() {                                              \
    static const core::Error* e = new core::Error(core::Error::New(text)); \
    return *e;                                                             \
  }

}  // namespace

// The static pointer is set on the first call, and because its value is not destroyed at exit,
// references to it stay valid even while other statics are torn down.
ZELK_KEEPER_BASE_ERROR(ErrEconomicsUnavailable, "storage economics adapter is unavailable")
ZELK_KEEPER_BASE_ERROR(ErrRegistryUnavailable, "storage registry is unavailable")
ZELK_KEEPER_BASE_ERROR(ErrCounterExhausted, "counter exhausted")
ZELK_KEEPER_BASE_ERROR(ErrMinerRecordInvalid, "miner record is invalid")
ZELK_KEEPER_BASE_ERROR(ErrReceiptSlotConflict, "receipt slot already holds different content")
ZELK_KEEPER_BASE_ERROR(ErrActiveIndexInvariant, "active index invariant is broken")
ZELK_KEEPER_BASE_ERROR(ErrCapacityOverflow, "capacity counter overflow")
ZELK_KEEPER_BASE_ERROR(ErrLifecycleTransition, "intent lifecycle transition is invalid")
ZELK_KEEPER_BASE_ERROR(ErrUploadSessionInvalid, "upload session record is invalid")
ZELK_KEEPER_BASE_ERROR(ErrReleaseTrancheInvariant, "deal release tranche invariant is broken")
ZELK_KEEPER_BASE_ERROR(ErrNotStorageAuthority, "caller is not the storage authority")

#undef ZELK_KEEPER_BASE_ERROR

core::Error SurfacePausedError() {
  return core::Error::OfKind(kErrSurfacePaused, "write surface is paused");
}

}  // namespace zelk::storage::keeper
