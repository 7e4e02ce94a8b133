// The plain errors of key envelopes. A detailed error made with Wrapf(base, "...") reads
// "base text: detail" and still matches its base through Error::Is. Broken stored state
// (malformed index or tombstone keys) wraps the keeper's "active index invariant is broken".
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "envelope request is invalid"
const core::Error& ErrEnvelopeRequestInvalid();
// "envelope authorization signer is invalid"
const core::Error& ErrEnvelopeSignerInvalid();
// "envelope ID replay with mismatched fields"
const core::Error& ErrEnvelopeReplayMismatch();
// "delegated authorization for this recipient was revoked"
const core::Error& ErrDelegatedRecipientRevoked();
// "recipient already holds an active envelope"
const core::Error& ErrRecipientHoldsEnvelope();
// "intent envelope row cap reached"
const core::Error& ErrEnvelopeRowCap();
// "envelope data key hash does not match the intent"
const core::Error& ErrEnvelopeKeyHashMismatch();

}  // namespace zelk::storage::keeper
