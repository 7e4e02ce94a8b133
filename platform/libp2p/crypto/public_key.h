// libp2p public keys and their record.
//
// Record (libp2p.crypto.pb.PublicKey, both fields always written):
//   08 <type> 12 <len> <data>
//   Ed25519    type 1, data the 32-byte key                      36 bytes in all
//   Secp256k1  type 2, data the 33-byte compressed SEC1 point    37 bytes in all
//   RSA        type 0, data a DER SubjectPublicKeyInfo (pkix_key.h)
//   ECDSA      type 3, data a DER SubjectPublicKeyInfo on P-256 (pkix_key.h)
// RSA and ECDSA keys are those of remote peers: we verify their signatures, but never make
// such a key ourselves. A record of another type is refused ("unsupported key type %d").
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/crypto/key_type.h"

namespace zelk::libp2p {

// A value type; cheap to copy.
class PublicKey {
 public:
  // Errors: the record decoder's errors, "unsupported key type %d",
  // "expect ed25519 public key data size to be 32, got %d", and for secp256k1 the point
  // parser's errors ("invalid public key length", "invalid public key"), and for RSA and
  // ECDSA the PKIX key checks' errors (pkix_key.h).
  [[nodiscard]] static core::Result<PublicKey> FromRecord(core::ByteView record);
  // The key of a type from its data as the record carries it (errors as FromRecord).
  [[nodiscard]] static core::Result<PublicKey> FromData(KeyType type, core::ByteView data);

  KeyType type() const { return type_; }
  // Ed25519: 32 bytes; secp256k1: the 33-byte compressed point; RSA and ECDSA: the DER.
  const core::Bytes& data() const { return data_; }
  core::Bytes Record() const;

  // Ed25519: the RFC 8032 signature of the message. Secp256k1 and ECDSA: a DER ECDSA signature
  // of the SHA-256 of the message. RSA: a PKCS#1 v1.5 signature with SHA-256. False for
  // anything else.
  bool Verify(core::ByteView message, core::ByteView signature) const;

  bool operator==(const PublicKey&) const = default;

 private:
  PublicKey(KeyType type, core::Bytes data) : type_(type), data_(std::move(data)) {}
  KeyType type_;
  core::Bytes data_;
};

}  // namespace zelk::libp2p
