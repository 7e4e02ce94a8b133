/*
 * Builds the secret store's errors, pairing each kind with its message text.
 */
#include "clients/desktop/src/secret_store/secret_store_errors.h"

#include <string>

namespace zelk::desktop::secret_store {

core::Error BadMasterSecretError() {
  return core::Error::OfKind(kBadMasterSecret, "secret key must be 32 bytes");
}

core::Error ShortPayloadError() {
  return core::Error::OfKind(kShortPayload, "secret payload is truncated");
}

core::Error CipherFailureError() { return core::Error::OfKind(kCipherFailure, "crypto failure"); }

// The description is copied into the message, so the caller's view need not outlive the call; the
// other messages are fixed.
core::Error KeyringFailureError(std::string_view description) {
  return core::Error::OfKind(kKeyringFailure, "keyring failure: " + std::string(description));
}

}  // namespace zelk::desktop::secret_store
