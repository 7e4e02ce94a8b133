/*
 * Defines the base errors that the keeper's operations return or wrap. Each function holds its
 * error in a function-local static and returns a reference to it, so callers share one value for
 * the life of the program. Initialisation at the first call also frees other files' static objects
 * from depending on the order in which files are initialised.
 */
#include "x/storage/keeper/core/base/keeper_errors.h"

namespace zelk::storage::keeper {

// Each base is one value made at its first use, so that Error::Is recognises every error that
// wraps it.

const core::Error& ErrEconomicsUnavailable() {
  // C++ makes this initialisation happen once, even when several threads make the first call
  // together.
  static const core::Error kErr = core::Error::New("storage economics adapter is unavailable");
  return kErr;
}

const core::Error& ErrRegistryUnavailable() {
  static const core::Error kErr = core::Error::New("storage registry is unavailable");
  return kErr;
}

const core::Error& ErrAssuranceUnavailable() {
  static const core::Error kErr = core::Error::New("storage assurance is unavailable");
  return kErr;
}

const core::Error& ErrCounterExhausted() {
  static const core::Error kErr = core::Error::New("counter exhausted");
  return kErr;
}

const core::Error& ErrMinerRecordInvalid() {
  // TransferReservedToUsed also returns this when the registry has no record of the miner.
  static const core::Error kErr = core::Error::New("miner record is invalid");
  return kErr;
}

const core::Error& ErrReceiptSlotConflict() {
  static const core::Error kErr = core::Error::New("receipt slot already holds different content");
  return kErr;
}

const core::Error& ErrActiveIndexInvariant() {
  static const core::Error kErr = core::Error::New("active index invariant is broken");
  return kErr;
}

const core::Error& ErrCapacityOverflow() {
  // CheckMovable returns this when used bytes plus the moved size would pass the 64-bit maximum.
  static const core::Error kErr = core::Error::New("capacity counter overflow");
  return kErr;
}

const core::Error& ErrLifecycleTransition() {
  static const core::Error kErr = core::Error::New("intent lifecycle transition is invalid");
  return kErr;
}

const core::Error& ErrUploadSessionInvalid() {
  static const core::Error kErr = core::Error::New("upload session record is invalid");
  return kErr;
}

const core::Error& ErrReleaseTrancheInvariant() {
  static const core::Error kErr = core::Error::New("deal release tranche invariant is broken");
  return kErr;
}

const core::Error& ErrNotStorageAuthority() {
  static const core::Error kErr = core::Error::New("caller is not the storage authority");
  return kErr;
}

}  // namespace zelk::storage::keeper
