// The commands of the secret store and the keyring, for the dispatcher (all on the command
// pool: each may wait for the secret service or the PIN derivation):
//   safe_storage_available        true when the backend holds or was just given a valid secret
//   encrypt_secret {plaintext}    the sealed payload "v1:..." (secret_payload.h)
//   decrypt_secret {base64_value} the plaintext of a payload
//   keyring_status                {"protected", "unlocked", "failures", "lockoutMs"}
//   keyring_unlock {pin?}         true when unlocked (or no PIN protects the secret); false
//                                 for a wrong PIN (counted) or during a lock-out
//   keyring_protect {pin?}        wraps the secret under the PIN: true, or false while locked
//                                 or for a PIN shorter than 4 characters
//   keyring_unprotect             the plain secret back: true, or false while locked
// While a PIN protects the secret and has not unlocked it, sealing and opening fail with
// "keyring_locked" (master_secret.h).
// Failures are the error texts of secret_store_errors.h or the argument readers'.
#pragma once

#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/secret_store/master_secret.h"

namespace zelk::desktop::secret_store {

// `state` must outlive the commands.
std::vector<Command> SecretStoreCommands(SecretState& state);

}  // namespace zelk::desktop::secret_store
