// X25519 key pairs and Diffie-Hellman (RFC 7748) through OpenSSL.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/error.h"

namespace zelk::libp2p::noise {

using X25519Key = std::array<uint8_t, 32>;

struct X25519KeyPair {
  X25519Key private_key;
  X25519Key public_key;

  static X25519KeyPair Generate();
  static X25519KeyPair FromPrivate(const X25519Key& private_key);
};

// The shared secret of a private key and a peer's public key. Errors:
// "x25519: low-order public key" when the result is all zero (RFC 7748 section 6.1).
[[nodiscard]] core::Result<X25519Key> X25519(const X25519Key& private_key,
                                             const X25519Key& public_key);

}  // namespace zelk::libp2p::noise
