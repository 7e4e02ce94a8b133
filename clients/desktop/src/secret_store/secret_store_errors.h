// The errors of the secret store, each with its identity (codespace "desktop.secret_store")
// and the exact text the page receives. None repeats secret material.
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::secret_store {

inline constexpr std::string_view kCodespace = "desktop.secret_store";
inline constexpr core::ErrorKind kBadMasterSecret{kCodespace, 1};
inline constexpr core::ErrorKind kShortPayload{kCodespace, 2};
inline constexpr core::ErrorKind kCipherFailure{kCodespace, 3};
inline constexpr core::ErrorKind kKeyringFailure{kCodespace, 4};

// "secret key must be 32 bytes": the stored master secret does not decode to 32 bytes.
core::Error BadMasterSecretError();
// "secret payload is truncated": fewer than 28 bytes after "v1:".
core::Error ShortPayloadError();
// "crypto failure": a bad prefix or base64, a tag mismatch, non-UTF-8 plaintext, or a cipher
// that refused its input.
core::Error CipherFailureError();
// "keyring failure: <description>", the description being the credential store's own.
core::Error KeyringFailureError(std::string_view description);

}  // namespace zelk::desktop::secret_store
