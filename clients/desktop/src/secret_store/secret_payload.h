// The sealed form of a secret text at rest in the page's storage:
//
//   payload := "v1:" base64(nonce tag ciphertext)     standard alphabet, "=" padding
//   nonce   := 12 bytes, random for every payload
//   tag     := 16 bytes, the AES-256-GCM authentication tag
//   ciphertext := as long as the plaintext (UTF-8 text)
//
// The AES-256-GCM key is the 32-byte master secret itself; there is no additional data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/desktop/src/secret_store/secret32.h"
#include "clients/desktop/src/secret_store/secure_buffer.h"
#include "platform/core/error.h"

namespace zelk::desktop::secret_store {

inline constexpr std::string_view kPayloadPrefix = "v1:";
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

using Nonce = std::array<uint8_t, kNonceSize>;

// Seals `plaintext` under a fresh random nonce. Error: "crypto failure" (no random bytes, or a
// text the cipher refuses).
core::Result<std::string> EncryptSecretPayload(const Secret32& key, std::string_view plaintext);
// The same under a given nonce: for known-answer vectors only, never for a real secret.
core::Result<std::string> EncryptSecretPayloadWithNonce(const Secret32& key, const Nonce& nonce,
                                                        std::string_view plaintext);

// Opens a payload, checking in this order: the "v1:" prefix and base64 ("crypto failure"), at
// least 28 bytes ("secret payload is truncated"), the tag, verified before any plaintext is
// released ("crypto failure"), and UTF-8 plaintext ("crypto failure").
core::Result<SecureBuffer> DecryptSecretPayload(const Secret32& key, std::string_view payload);

}  // namespace zelk::desktop::secret_store
