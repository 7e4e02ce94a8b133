// The commands of the secret store and the keyring, for the dispatcher (all synchronous):
//   safe_storage_available        true when the backend holds or was just given a valid secret
//   encrypt_secret {plaintext}    the sealed payload "v1:..." (secret_payload.h)
//   decrypt_secret {base64_value} the plaintext of a payload
//   keyring_status                {"protected": false, "unlocked": true}
//   keyring_unlock {pin?}         true      (the master secret has no PIN protection here:
//   keyring_protect {pin?}        false      these answer as a keyring that is always open)
//   keyring_unprotect             true
// Failures are the error texts of secret_store_errors.h or the argument readers'.
#pragma once

#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/secret_store/master_secret.h"

namespace zelk::desktop::secret_store {

// `state` must outlive the commands.
std::vector<Command> SecretStoreCommands(SecretState& state);

}  // namespace zelk::desktop::secret_store
