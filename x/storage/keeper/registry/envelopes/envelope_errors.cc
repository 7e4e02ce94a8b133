/*
 * Supplies the base errors that envelope code returns or wraps with detail. Each function hands
 * out a reference to its own local static, which C++ initialises once even when first calls run
 * concurrently, so no caller depends on the order in which other files set up their globals.
 */
#include "x/storage/keeper/registry/envelopes/envelope_errors.h"

namespace zelk::storage::keeper {

// Each base is one value made at its first use, so that Error::Is recognises every error that
// wraps it.

const core::Error& ErrEnvelopeRequestInvalid() {
  // With detail added, a recipient type of 7 reads "envelope request is invalid: recipient_type 7
  // is invalid".
  static const core::Error kErr = core::Error::New("envelope request is invalid");
  return kErr;
}

const core::Error& ErrEnvelopeSignerInvalid() {
  static const core::Error kErr = core::Error::New("envelope authorization signer is invalid");
  return kErr;
}

const core::Error& ErrEnvelopeReplayMismatch() {
  static const core::Error kErr = core::Error::New("envelope ID replay with mismatched fields");
  return kErr;
}

const core::Error& ErrDelegatedRecipientRevoked() {
  static const core::Error kErr =
      core::Error::New("delegated authorization for this recipient was revoked");
  return kErr;
}

const core::Error& ErrRecipientHoldsEnvelope() {
  static const core::Error kErr = core::Error::New("recipient already holds an active envelope");
  return kErr;
}

const core::Error& ErrEnvelopeRowCap() {
  static const core::Error kErr = core::Error::New("intent envelope row cap reached");
  return kErr;
}

const core::Error& ErrEnvelopeKeyHashMismatch() {
  static const core::Error kErr =
      core::Error::New("envelope data key hash does not match the intent");
  return kErr;
}

}  // namespace zelk::storage::keeper
