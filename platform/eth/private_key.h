// secp256k1 private keys: 32-byte secrets d with 0 < d < n (n the group order).
//
// A private key is never printed: it has no text form, streaming it writes a placeholder, and
// no error text repeats any part of the input it was parsed from. Its bytes are wiped when the
// object is destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/public_key.h"

namespace zelk::eth {

class PrivateKey {
 public:
  // Exactly 32 bytes, big-endian, in the range 1 to n-1.
  // Errors (identity kInvalidPrivateKey): "invalid private key: want 32 bytes",
  // "invalid private key: not in the range 1 to n-1".
  [[nodiscard]] static core::Result<PrivateKey> FromBytes(core::ByteView secret);
  // 64 hexadecimal digits of either case, with or without a leading "0x" or "0X"; nothing is
  // trimmed. Errors as FromBytes, and "invalid private key: want 64 hexadecimal digits".
  [[nodiscard]] static core::Result<PrivateKey> FromHex(std::string_view text);

  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  ~PrivateKey();

  // The secret itself, for callers that must store or export it. Valid while *this lives.
  const std::array<uint8_t, 32>& SecretBytes() const { return secret_; }

  // d·G.
  PublicKey ToPublicKey() const;

 private:
  PrivateKey() = default;
  std::array<uint8_t, 32> secret_{};
};

// Writes "PrivateKey(redacted)", so that a key that reaches a log or a test failure stays secret.
std::ostream& operator<<(std::ostream& os, const PrivateKey& key);

}  // namespace zelk::eth
