/*
 * Supplies the fixed base errors that the registry's code returns bare or wraps with a detail;
 * their texts reach the caller and are compared word for word by the message tests, so a change of
 * wording shows outside.
 */
#include "x/storage/keeper/registry/miners/registry_errors.h"

namespace zelk::storage::keeper {

// Each base is one value made at its first use, so that Error::Is recognises every error that
// wraps it.

const core::Error& ErrMinerNotFound() {
  static const core::Error kErr = core::Error::New("miner not found");
  return kErr;
}

// Raised by SetMiner when the stored record of the same id carries another address.
const core::Error& ErrMinerAddressImmutable() {
  static const core::Error kErr = core::Error::New("miner address cannot change");
  return kErr;
}

// Also covers an index entry of the wrong width, which SetMiner treats as owned by somebody else.
const core::Error& ErrMinerAddressTaken() {
  static const core::Error kErr = core::Error::New("miner address already belongs to another ID");
  return kErr;
}

const core::Error& ErrInvalidAuditWeight() {
  static const core::Error kErr = core::Error::New("invalid audit weight aggregate");
  return kErr;
}

const core::Error& ErrMinerStateForbids() {
  static const core::Error kErr = core::Error::New("miner state does not allow this operation");
  return kErr;
}

const core::Error& ErrMinerStakeBelowMinimum() {
  static const core::Error kErr = core::Error::New("miner stake is below the minimum");
  return kErr;
}

const core::Error& ErrMinerCapacityInsufficient() {
  static const core::Error kErr = core::Error::New("miner capacity is insufficient");
  return kErr;
}

// Kept apart from the state error: a capacity change by a draining miner gets this one.
const core::Error& ErrMinerNotActive() {
  static const core::Error kErr = core::Error::New("miner is not active");
  return kErr;
}

const core::Error& ErrMinerPublicKeyInvalid() {
  static const core::Error kErr = core::Error::New("miner public key is invalid");
  return kErr;
}

const core::Error& ErrProviderAnnouncementInvalid() {
  static const core::Error kErr = core::Error::New("provider announcement is invalid");
  return kErr;
}

}  // namespace zelk::storage::keeper
