// The master secret: 32 random bytes per user, made once and kept in the secret backend, the
// key of every sealed text, and the cache of it in memory.
//
// A PIN can protect it: the backend then holds the secret wrapped under a key derived from the
// PIN (pin_wrap.h), and after a start nothing can be sealed, opened or signed until the PIN
// unlocks it. Wrong PINs are counted in a file of their own (pin_attempts.h). Without a PIN the
// backend holds the plain secret and everything answers as it always did.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clients/desktop/src/secret_store/pin_attempts.h"
#include "clients/desktop/src/secret_store/pin_wrap.h"
#include "clients/desktop/src/secret_store/secret32.h"
#include "clients/desktop/src/secret_store/secret_backend.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::secret_store {

// Trims white space at both ends and decodes standard base64 ("=" padding where the length
// calls for it); the result must be exactly 32 bytes. Error: "secret key must be 32 bytes".
core::Result<Secret32> DecodeSecretKey(std::string_view text);

// What the backend holds for this user: the plain secret, or the text of a wrapped one.
struct StoredSecret {
  std::optional<Secret32> plain;
  std::string wrapped;
};

// Reads the master secret from the backend, creating it only when the backend has twice said
// that the entry does not exist: a failure to read is reported ("keyring failure: ..."), never
// answered with a new secret, since a new secret makes every sealed text unreadable. A stored
// text that does not decode is reported ("secret key must be 32 bytes") and left as it is.
// Reads and the creation run under one process-wide lock, so that two first uses at once make
// one secret.
core::Result<StoredSecret> OpenStoredSecret(SecretBackend& backend);
// The same for a caller that needs the plain secret: a wrapped one is "keyring_locked".
core::Result<Secret32> OpenSecretKeyring(SecretBackend& backend);

// "keyring_locked": a PIN protects the secret and has not unlocked it in this run.
core::Error KeyringLockedError();

struct PinOptions {
  // Where wrong PINs are counted; empty keeps the count in memory.
  std::filesystem::path attempts_file;
  PinKdfParams kdf;
  // Milliseconds since 1970; the system clock when empty.
  std::function<int64_t()> now_ms;
};

struct KeyringStatus {
  bool is_protected = false;
  bool unlocked = true;
  int64_t failures = 0;
  int64_t lockout_remaining_ms = 0;
};

// The cached master secret. Its mutex is held only to read or store the cache, never while
// the backend is asked or a PIN is checked; PIN operations run one at a time.
class SecretState {
 public:
  explicit SecretState(SecretBackend& backend, PinOptions options = {});

  // The cached secret, or the backend's (which is then cached). Safe from any thread.
  // "keyring_locked" while a PIN protects it and has not unlocked it.
  core::Result<Secret32> LoadSecretKey();
  // Whether the backend holds, or has just been given, a valid master secret (plain or
  // wrapped). Asks the backend on every call and leaves the cache as it is.
  bool SafeStorageAvailable();

  core::Result<KeyringStatus> Status();
  // True when no PIN protects the secret, or when `pin` (trimmed) unwraps it, which unlocks
  // it and clears the failure count. False without checking during a lock-out or without a
  // PIN; false after counting a failure for a wrong one. The failure is counted before the PIN
  // is checked, so ending the process during a check does not spare it.
  core::Result<bool> Unlock(std::optional<std::string_view> pin);
  // Wraps the secret under `pin` (trimmed, at least 4 characters, else false). The secret must
  // be readable now: a plain one, or a wrapped one unlocked in this run (a change of PIN).
  // False while it is locked.
  core::Result<bool> Protect(std::optional<std::string_view> pin);
  // Puts the plain secret back; false while it is locked. True when no PIN protected it.
  core::Result<bool> Unprotect();
  // Forgets the cached secret when a PIN protects it, so that it must be unlocked again.
  void Lock();
  // A PIN protects the secret and it is not unlocked. Known from the last read of the backend.
  bool Locked();

 private:
  int64_t Now() const;

  SecretBackend& backend_;
  PinOptions options_;
  PinAttempts attempts_;
  std::mutex pin_mu_;  // one PIN operation at a time
  core::Mutex mu_;
  std::optional<Secret32> cached_ GUARDED_BY(mu_);
  bool wrapped_ GUARDED_BY(mu_) = false;
};

}  // namespace zelk::desktop::secret_store
