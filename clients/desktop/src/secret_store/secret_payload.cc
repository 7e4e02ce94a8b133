/*
 * Seals a text into a printable payload with AES-256-GCM and opens it again. Sealing draws a
 * nonce, passes it to the variant that takes one, and fills a single buffer that becomes base64
 * behind the prefix. Opening undoes those steps in reverse and adds a UTF-8 check at the end. Both
 * directions compute their offsets from the same size constants, so a change of layout has to be
 * made on both sides.
 */
#include "clients/desktop/src/secret_store/secret_payload.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

#include "clients/desktop/src/secret_store/secret_store_errors.h"
#include "platform/core/base64.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::secret_store {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// May hold null when OpenSSL cannot allocate, so callers test it before use; otherwise the context
// is freed on every return path.
CipherCtx NewCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// Steps from rune to rune by decoded size and stops at the first malformed one; an empty text is
// valid.
bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const core::Rune r = core::DecodeRune(text, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

// OpenSSL counts lengths in int; longer texts are refused rather than cut.
constexpr size_t kMaxText = static_cast<size_t>(std::numeric_limits<int>::max()) - 64;

}  // namespace

core::Result<std::string> EncryptSecretPayload(const Secret32& key, std::string_view plaintext) {
  Nonce nonce;
  // RAND_bytes reports success as exactly 1. Going on without random bytes could repeat a nonce,
  // and GCM loses both secrecy and authenticity when a nonce is reused under one key.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return core::Fail(CipherFailureError());
  }
  return EncryptSecretPayloadWithNonce(key, nonce, plaintext);
}

core::Result<std::string> EncryptSecretPayloadWithNonce(const Secret32& key, const Nonce& nonce,
                                                        std::string_view plaintext) {
  if (plaintext.size() > kMaxText) return core::Fail(CipherFailureError());
  // The tag sits before the ciphertext but is known only after the last step, so its 16 bytes are
  // reserved here. A 6-byte text gives 12 + 16 + 6 = 34 bytes, which is 48 base64 characters and a
  // payload of 51.
  core::Bytes sealed(kNonceSize + kTagSize + plaintext.size());
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  CipherCtx ctx = NewCtx();
  int len = 0;
  uint8_t* out = sealed.data() + kNonceSize + kTagSize;
  // The chain stops at the first failure, so a null context is never dereferenced, and the tag is
  // fetched only after the final step has produced it.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &len,
                        reinterpret_cast<const uint8_t*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          sealed.data() + kNonceSize) != 1) {
    return core::Fail(CipherFailureError());
  }
  return std::string(kPayloadPrefix) + core::Base64Encode(sealed);
}

core::Result<SecureBuffer> DecryptSecretPayload(const Secret32& key, std::string_view payload) {
  if (!payload.starts_with(kPayloadPrefix)) return core::Fail(CipherFailureError());
  auto sealed = core::Base64DecodeStrict(payload.substr(kPayloadPrefix.size()));
  if (!sealed) return core::Fail(CipherFailureError());
  // Exactly 28 bytes pass and mean an empty text; with fewer, the subtraction below would wrap
  // round to a huge size.
  if (sealed->size() < kNonceSize + kTagSize) return core::Fail(ShortPayloadError());
  const size_t text_size = sealed->size() - kNonceSize - kTagSize;
  // Checked before the buffer is allocated and before the size is narrowed to int.
  if (text_size > kMaxText) return core::Fail(CipherFailureError());
  SecureBuffer plain(text_size);
  CipherCtx ctx = NewCtx();
  int len = 0;
  const uint8_t* cipher = sealed->data() + kNonceSize + kTagSize;
  // GCM's final step compares the tag (in constant time); until it succeeds the plaintext is
  // only in `plain`, which is wiped when a failure drops it.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed->data()) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          sealed->data() + kNonceSize) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(text_size)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1) {
    return core::Fail(CipherFailureError());
  }
  // Runs only on text whose tag has matched, so a failure here means that the sealed bytes
  // themselves were not UTF-8.
  if (!ValidUtf8(plain.Text())) return core::Fail(CipherFailureError());
  return plain;
}

}  // namespace zelk::desktop::secret_store
