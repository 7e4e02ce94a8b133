#include "clients/desktop/src/secret_store/master_secret.h"

#include <openssl/rand.h>

#include <string>

#include "clients/desktop/src/secret_store/secret_store_errors.h"
#include "clients/desktop/src/secret_store/zeroize.h"
#include "platform/core/base64.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::secret_store {
namespace {

// Serialises every read-then-create of the entry in this process.
std::mutex& KeyringLock() {
  static std::mutex* const mu = new std::mutex;
  return *mu;
}

core::Result<Secret32> DecodeStored(const SecureBuffer& text) {
  return DecodeSecretKey(text.Text());
}

}  // namespace

core::Result<Secret32> DecodeSecretKey(std::string_view text) {
  const std::string_view trimmed = core::TrimSpace(text);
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

core::Result<Secret32> OpenSecretKeyring(SecretBackend& backend) {
  std::lock_guard lock(KeyringLock());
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
  if (!created) {
    // The entry may have appeared meanwhile (another program): what it holds is the secret.
    auto read = backend.Read();
    if (read && *read) return DecodeStored(**read);
    return core::Fail(KeyringFailureError(created.error().Text()));
  }
  return Secret32::From(fresh.View());
}

core::Result<Secret32> SecretState::LoadSecretKey() {
  {
    std::lock_guard lock(mu_);
    if (cached_) return *cached_;
  }
  auto secret = OpenSecretKeyring(backend_);
  if (!secret) return secret;
  std::lock_guard lock(mu_);
  // A concurrent first use may have stored it already: both read the same entry.
  if (!cached_) cached_ = *secret;
  return *cached_;
}

bool SecretState::SafeStorageAvailable() { return OpenSecretKeyring(backend_).has_value(); }

}  // namespace zelk::desktop::secret_store
