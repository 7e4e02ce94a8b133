// The plain errors of challenges and proofs. A detailed error made with Wrapf(base, "...")
// reads "base text: detail" and still matches its base through Error::Is.
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "challenge record is invalid"
const core::Error& ErrChallengeInvalid();
// "challenge not found"
const core::Error& ErrChallengeNotFound();
// "challenge assignment counter overflow"
const core::Error& ErrChallengeAssignmentOverflow();
// "proof record is invalid"
const core::Error& ErrProofInvalid();
// "proof signer is not the challenged miner"
const core::Error& ErrProofSignerNotChallenged();
// "challenge is expired or past its deadline"
const core::Error& ErrChallengeClosed();
// "challenge already answered"
const core::Error& ErrChallengeAnswered();
// "storage proof verification failed"
const core::Error& ErrProofVerification();

}  // namespace zelk::storage::keeper
