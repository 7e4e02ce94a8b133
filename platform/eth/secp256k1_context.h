// The one libsecp256k1 context of the process (internal to platform/eth).
//
// It is created on first use, randomised once for side-channel protection, and never changed
// or destroyed afterwards. libsecp256k1 only reads a context in signing, verification, key
// derivation and recovery, so any number of threads may use it at once.
#pragma once

#include <secp256k1.h>

#include "platform/eth/public_key.h"

namespace zelk::eth::detail {

const secp256k1_context* Secp256k1Context();

// Stops the process when a libsecp256k1 call that cannot fail on checked input fails: that is
// a bug of ours, never an input error. On in every build type.
void CheckLib(int ok, const char* what);

// Our public key of libsecp256k1's opaque form.
struct PublicKeyAccess {
  static PublicKey FromLib(const secp256k1_pubkey& key);
};

}  // namespace zelk::eth::detail
