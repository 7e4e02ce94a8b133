/*
 * Defines the base errors of challenges and proofs as function-local statics handed out by const
 * reference. Callers wrap or return these objects and must not build their own from the same text,
 * as matching relies on the shared base.
 */
#include "x/storage/keeper/assurance/challenges/challenge_errors.h"

namespace zelk::storage::keeper {

// Each base is one value made at its first use, so that Error::Is recognises every error that
// wraps it.

const core::Error& ErrChallengeInvalid() {
  static const core::Error kErr = core::Error::New("challenge record is invalid");
  return kErr;
}

const core::Error& ErrChallengeNotFound() {
  static const core::Error kErr = core::Error::New("challenge not found");
  return kErr;
}

// Returned by the challenge build when a miner's ChallengesAssigned already stands at 2^64 - 1,
// where one more would wrap to 0.
const core::Error& ErrChallengeAssignmentOverflow() {
  static const core::Error kErr = core::Error::New("challenge assignment counter overflow");
  return kErr;
}

const core::Error& ErrProofInvalid() {
  static const core::Error kErr = core::Error::New("proof record is invalid");
  return kErr;
}

const core::Error& ErrProofSignerNotChallenged() {
  static const core::Error kErr = core::Error::New("proof signer is not the challenged miner");
  return kErr;
}

const core::Error& ErrChallengeClosed() {
  static const core::Error kErr = core::Error::New("challenge is expired or past its deadline");
  return kErr;
}

const core::Error& ErrChallengeAnswered() {
  static const core::Error kErr = core::Error::New("challenge already answered");
  return kErr;
}

const core::Error& ErrProofVerification() {
  static const core::Error kErr = core::Error::New("storage proof verification failed");
  return kErr;
}

}  // namespace zelk::storage::keeper
