// libp2p private keys and their record.
//
// Record (libp2p.crypto.pb.PrivateKey, both fields always written):
//   08 <type> 12 <len> <data>
//   Ed25519    type 1, data seed(32) || public(32), 64 bytes; the older 96-byte form
//              seed || public || public is read as well
//   Secp256k1  type 2, data the 32-byte big-endian secret
// A private key is never printed: it has no text form, streaming it writes a placeholder, no
// error text repeats any part of it, and its secret bytes are wiped on destruction.
#pragma once

#include <iosfwd>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/crypto/key_type.h"
#include "platform/libp2p/crypto/public_key.h"

namespace zelk::libp2p {

class PrivateKey {
 public:
  // A fresh Ed25519 key from the system's cryptographic random source.
  static PrivateKey GenerateEd25519();
  // Errors: the record decoder's errors, "unsupported key type %d",
  // "expected ed25519 data size to be 64 or 96, got %d",
  // "expected ed25519 public key to match the private key",
  // "expected secp256k1 private key data size to be 32, got %d" and the secp256k1 range error.
  [[nodiscard]] static core::Result<PrivateKey> FromRecord(core::ByteView record);
  // An Ed25519 key of a 32-byte seed (for tests and fixed identities).
  [[nodiscard]] static core::Result<PrivateKey> Ed25519FromSeed(core::ByteView seed);
  // A secp256k1 key of a 32-byte secret.
  [[nodiscard]] static core::Result<PrivateKey> Secp256k1FromSecret(core::ByteView secret);

  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  ~PrivateKey();

  KeyType type() const { return public_.type(); }
  const PublicKey& Public() const { return public_; }
  core::Bytes Record() const;
  // The signature that PublicKey::Verify checks.
  core::Bytes Sign(core::ByteView message) const;

 private:
  PrivateKey(core::Bytes secret, PublicKey pub)
      : secret_(std::move(secret)), public_(std::move(pub)) {}
  core::Bytes secret_;  // Ed25519: the seed; secp256k1: the secret
  PublicKey public_;
};

// Writes "PrivateKey(redacted)".
std::ostream& operator<<(std::ostream& os, const PrivateKey& key);

}  // namespace zelk::libp2p
