// The keeper's plain base errors. Each is one error value: a detailed error made with
// Wrapf(base, "...") reads "base text: detail" and still matches the base through Error::Is.
#pragma once

#include "platform/core/error.h"
#include "x/txblacklist/types/errors.h"

namespace zelk::storage::keeper {

// "storage economics adapter is unavailable"
const core::Error& ErrEconomicsUnavailable();
// "storage registry is unavailable"
const core::Error& ErrRegistryUnavailable();
// "storage assurance is unavailable"
const core::Error& ErrAssuranceUnavailable();
// "counter exhausted"
const core::Error& ErrCounterExhausted();
// "miner record is invalid"
const core::Error& ErrMinerRecordInvalid();
// "receipt slot already holds different content"
const core::Error& ErrReceiptSlotConflict();
// "active index invariant is broken"
const core::Error& ErrActiveIndexInvariant();
// "capacity counter overflow"
const core::Error& ErrCapacityOverflow();
// "intent lifecycle transition is invalid"
const core::Error& ErrLifecycleTransition();
// "upload session record is invalid"
const core::Error& ErrUploadSessionInvalid();
// "deal release tranche invariant is broken"
const core::Error& ErrReleaseTrancheInvariant();
// "caller is not the storage authority"
const core::Error& ErrNotStorageAuthority();

// The transaction blacklist's registered "write surface is paused" (txblacklist 1205).
using txblacklist::kErrSurfacePaused;
using txblacklist::SurfacePausedError;

}  // namespace zelk::storage::keeper
