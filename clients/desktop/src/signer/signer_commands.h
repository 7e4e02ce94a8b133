// The commands of the native signer and the vault keys, for the dispatcher. Arguments are
// required texts; hex answers are lower case without "0x" (addresses with it).
//   signer_unlock {address, cipher}            {"address", "compressedPublicKey"} or null
//   signer_sign_digest {address, digest_hex}   r s v as 130 hex digits; "wallet is locked",
//                                              "digest must be hex", "digest must be 32 bytes"
//   signer_public_key {address}                66 hex digits or null
//   signer_encryption_public_key {address}     66 hex digits or null
//   signer_ecdh_shared_secret {address, peer_public_key}
//                                              x of the shared point, 64 hex digits, or null
//   signer_lock {address}, signer_lock_all     true
//   keyring_lock                               true: the store locked (when a PIN protects
//                                              it) and every unlocked wallet wiped
//   signer_vault_key {address, chain_url}      (asynchronous) 64 hex digits or null
//   signer_legacy_vault_key {address}          64 hex digits or null
//
// While the secret store is locked nothing is signed ("keyring_locked"), no shared secret or
// vault key is given and no wallet is unlocked.
//
// The signer signs any 32-byte digest for an unlocked wallet: whether a signature may be made
// (the PIN, the payment authorisation of value-moving operations) is decided by the page
// before it asks.
#pragma once

#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/signer/signer_state.h"

namespace zelk::desktop::signer {

// `state` must outlive the commands.
std::vector<Command> SignerCommands(SignerState& state);

}  // namespace zelk::desktop::signer
