// The master secret: 32 random bytes per user, made once and kept in the secret backend, the
// key of every sealed text, and the cache of it in memory.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "clients/desktop/src/secret_store/secret32.h"
#include "clients/desktop/src/secret_store/secret_backend.h"
#include "platform/core/error.h"

namespace zelk::desktop::secret_store {

// Trims white space at both ends and decodes standard base64 ("=" padding where the length
// calls for it); the result must be exactly 32 bytes. Error: "secret key must be 32 bytes".
core::Result<Secret32> DecodeSecretKey(std::string_view text);

// Reads the master secret from the backend, creating it only when the backend has twice said
// that the entry does not exist: a failure to read is reported ("keyring failure: ..."), never
// answered with a new secret, since a new secret makes every sealed text unreadable. A stored
// text that does not decode is reported ("secret key must be 32 bytes") and left as it is.
// Reads and the creation run under one process-wide lock, so that two first uses at once make
// one secret.
core::Result<Secret32> OpenSecretKeyring(SecretBackend& backend);

// The cached master secret. Its mutex is held only to read or store the cache, never while
// the backend is asked.
class SecretState {
 public:
  explicit SecretState(SecretBackend& backend) : backend_(backend) {}

  // The cached secret, or the backend's (which is then cached). Safe from any thread.
  core::Result<Secret32> LoadSecretKey();
  // Whether the backend holds, or has just been given, a valid master secret. Asks the backend
  // on every call and leaves the cache as it is.
  bool SafeStorageAvailable();

 private:
  SecretBackend& backend_;
  std::mutex mu_;
  std::optional<Secret32> cached_;  // GUARDED_BY(mu_)
};

}  // namespace zelk::desktop::secret_store
