/*
 * Turns the backend's single text entry into a usable key and keeps it cached behind a small state
 * machine for PIN protection. Calls reach the entry through OpenStoredSecret or ReplaceEntry,
 * which share one process-wide lock; the cached key and the wrapped flag sit under the state's own
 * mutex, and PIN changes are serialised by a third. Locks are taken in the order PIN, then entry
 * or cache, and the last two are never held together. The flag starts false and follows what the
 * last read or replacement showed.
 */
#include "clients/desktop/src/secret_store/master_secret.h"

#include <openssl/rand.h>

#include <chrono>
#include <string>

#include "clients/desktop/src/secret_store/secret_store_errors.h"
#include "clients/desktop/src/secret_store/zeroize.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::secret_store {
namespace {

// Serialises every read-then-create or replacement of the entry in this process.
std::mutex& KeyringLock() {
  // Allocated once and never destroyed, so a thread still running while the process exits can take
  // it.
  static std::mutex* const mu = new std::mutex;
  return *mu;
}

// The prefix test comes first because a wrapped text would fail the base64 decoding. On success
// exactly one half of the result is filled: plain set, or wrapped non-empty.
core::Result<StoredSecret> DecodeStored(const SecureBuffer& text) {
  if (IsWrappedSecret(text.Text())) {
    return StoredSecret{std::nullopt, std::string(core::TrimSpace(text.Text()))};
  }
  auto key = DecodeSecretKey(text.Text());
  if (!key) return core::Fail(key.error());
  return StoredSecret{*key, {}};
}

// Takes the text by value so that its own copy can be wiped whether or not the backend accepted
// it. The lock is not recursive: a caller must not hold it already.
core::Status ReplaceEntry(SecretBackend& backend, std::string text) {
  std::lock_guard lock(KeyringLock());
  core::Status replaced = backend.Replace(text);
  ZeroizeString(text);
  if (!replaced) return core::Fail(KeyringFailureError(replaced.error().Text()));
  return {};
}

std::string_view TrimmedPin(std::string_view pin) { return core::TrimSpace(pin); }

}  // namespace

core::Error KeyringLockedError() { return core::Error::New("keyring_locked"); }

core::Result<Secret32> DecodeSecretKey(std::string_view text) {
  const std::string_view trimmed = core::TrimSpace(text);
  // 32 bytes encode to 44 characters, the last one "=". Both tests run before anything is written
  // to the buffer below, which has room for 11 groups of 3 bytes, 33 in all.
  if (core::Base64StrictDecodedSize(trimmed) != 32 || trimmed.size() != 44) {
    return core::Fail(BadMasterSecretError());
  }
  Secret32 key;
  // The strict decoder writes exactly 32 bytes for 44 characters it accepts.
  uint8_t out[33];
  const bool ok = core::Base64DecodeStrictInto(trimmed, out);
  if (ok) key = Secret32::From(out);
  Wipe(out);
  if (!ok) return core::Fail(BadMasterSecretError());
  return key;
}

core::Result<StoredSecret> OpenStoredSecret(SecretBackend& backend) {
  std::lock_guard lock(KeyringLock());
  // An error or a found entry ends the loop at once; only two empty answers fall through to
  // creation.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto read = backend.Read();
    if (!read) return core::Fail(KeyringFailureError(read.error().Text()));
    if (*read) return DecodeStored(**read);
  }
  // Two reads in a row found no entry: this user has no master secret yet.
  SecureBuffer fresh(32);
  if (RAND_bytes(fresh.data(), 32) != 1) {
    return core::Fail(KeyringFailureError("no random bytes for a new secret"));
  }
  std::string text = core::Base64Encode(fresh.View());
  core::Status created = backend.Create(text);
  ZeroizeString(text);
  // If this second read finds nothing or fails too, the creation's error is the one reported.
  if (!created) {
    // The entry may have appeared meanwhile (another program): what it holds is the secret.
    auto read = backend.Read();
    if (read && *read) return DecodeStored(**read);
    return core::Fail(KeyringFailureError(created.error().Text()));
  }
  return StoredSecret{Secret32::From(fresh.View()), {}};
}

core::Result<Secret32> OpenSecretKeyring(SecretBackend& backend) {
  auto stored = OpenStoredSecret(backend);
  if (!stored) return core::Fail(stored.error());
  if (!stored->plain) return core::Fail(KeyringLockedError());
  return *stored->plain;
}

// attempts_ reads options_, not the moved-from parameter; this relies on options_ being declared
// before attempts_ in the class.
SecretState::SecretState(SecretBackend& backend, PinOptions options)
    : backend_(backend), options_(std::move(options)), attempts_(options_.attempts_file) {}

// Wall-clock time, because the end of a lock-out is stored in a file and compared again after a
// restart.
int64_t SecretState::Now() const {
  if (options_.now_ms) return options_.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

core::Result<Secret32> SecretState::LoadSecretKey() {
  {
    // Released before the backend is asked, so a slow store does not hold up readers of the cache.
    core::MutexLock lock(mu_);
    if (cached_) return *cached_;
  }
  auto stored = OpenStoredSecret(backend_);
  if (!stored) return core::Fail(stored.error());
  core::MutexLock lock(mu_);
  // A concurrent unlock may have stored it meanwhile.
  if (cached_) return *cached_;
  // Recorded even when the call then fails, since Locked() answers from this flag without a read.
  wrapped_ = !stored->plain;
  if (wrapped_) return core::Fail(KeyringLockedError());
  cached_ = *stored->plain;
  return *cached_;
}

// A wrapped entry counts by its prefix alone; nothing is unwrapped here.
bool SecretState::SafeStorageAvailable() { return OpenStoredSecret(backend_).has_value(); }

bool SecretState::Locked() {
  core::MutexLock lock(mu_);
  return wrapped_ && !cached_;
}

// A plain secret stays cached, as there would be no PIN to ask for.
void SecretState::Lock() {
  core::MutexLock lock(mu_);
  if (wrapped_) cached_.reset();
}

core::Result<KeyringStatus> SecretState::Status() {
  auto stored = OpenStoredSecret(backend_);
  if (!stored) return core::Fail(stored.error());
  KeyringStatus status;
  {
    core::MutexLock lock(mu_);
    wrapped_ = !stored->plain;
    status.is_protected = wrapped_;
    status.unlocked = !wrapped_ || cached_.has_value();
  }
  const PinAttemptRecord record = attempts_.Load();
  status.failures = record.failures;
  // A lock-out ending at 100000 with the clock at 70000 leaves 30000 ms; one already past gives 0,
  // not a negative number.
  status.lockout_remaining_ms = std::max<int64_t>(0, record.locked_until_ms - Now());
  return status;
}

core::Result<bool> SecretState::Unlock(std::optional<std::string_view> pin) {
  // Held to the end, so two attempts cannot both load the same count and save it with one failure
  // lost.
  std::lock_guard pin_lock(pin_mu_);
  auto stored = OpenStoredSecret(backend_);
  if (!stored) return core::Fail(stored.error());
  if (stored->plain) {
    core::MutexLock lock(mu_);
    wrapped_ = false;
    if (!cached_) cached_ = *stored->plain;
    return true;
  }
  {
    core::MutexLock lock(mu_);
    wrapped_ = true;
  }
  // A missing or blank PIN is answered before the count is touched.
  if (!pin || TrimmedPin(*pin).empty()) return false;
  const int64_t now = Now();
  const PinAttemptRecord before = attempts_.Load();
  if (before.locked_until_ms > now) return false;
  const int64_t failures = before.failures + 1;
  const int64_t lockout = PinLockoutAfterFailure(failures);
  // With 5 failures on record this attempt is saved as the 6th, with a lock-out until now + 30000,
  // before the PIN is tried. If the save fails, the PIN is not tried at all.
  RETURN_IF_ERROR(attempts_.Save({failures, lockout > 0 ? now + lockout : 0}));
  ASSIGN_OR_RETURN(std::optional<Secret32> secret,
                   UnwrapMasterSecret(stored->wrapped, TrimmedPin(*pin)));
  if (!secret) return false;
  // Clears both the count and the lock-out just written. If this save fails the secret is not
  // cached and stays locked.
  RETURN_IF_ERROR(attempts_.Save({}));
  core::MutexLock lock(mu_);
  cached_ = *secret;
  return true;
}

core::Result<bool> SecretState::Protect(std::optional<std::string_view> pin) {
  std::lock_guard pin_lock(pin_mu_);
  if (!pin || TrimmedPin(*pin).size() < 4) return false;
  // The cache is preferred because, when the PIN is being changed, the backend holds only the
  // wrapped form.
  std::optional<Secret32> secret;
  {
    core::MutexLock lock(mu_);
    secret = cached_;
  }
  if (!secret) {
    auto stored = OpenStoredSecret(backend_);
    if (!stored) return core::Fail(stored.error());
    if (!stored->plain) return false;
    secret = *stored->plain;
  }
  ASSIGN_OR_RETURN(std::string wrapped, WrapMasterSecret(*secret, TrimmedPin(*pin), options_.kdf));
  // The flag and cache change only after the backend took the new text, so a failure here leaves
  // them matching the old entry.
  RETURN_IF_ERROR(ReplaceEntry(backend_, std::move(wrapped)));
  RETURN_IF_ERROR(attempts_.Save({}));
  core::MutexLock lock(mu_);
  wrapped_ = true;
  // Kept in memory, so setting a PIN does not lock the running session.
  cached_ = *secret;
  return true;
}

core::Result<bool> SecretState::Unprotect() {
  std::lock_guard pin_lock(pin_mu_);
  auto stored = OpenStoredSecret(backend_);
  if (!stored) return core::Fail(stored.error());
  if (stored->plain) return true;
  std::optional<Secret32> secret;
  {
    core::MutexLock lock(mu_);
    wrapped_ = true;
    secret = cached_;
  }
  // No PIN is taken here, so the plain secret can come only from an earlier unlock.
  if (!secret) return false;
  RETURN_IF_ERROR(ReplaceEntry(backend_, core::Base64Encode(secret->View())));
  core::MutexLock lock(mu_);
  wrapped_ = false;
  return true;
}

}  // namespace zelk::desktop::secret_store
