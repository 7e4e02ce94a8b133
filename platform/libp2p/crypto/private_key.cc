/*
 * Builds private keys from a seed, a raw secret or a record, and produces records and signatures
 * from them. Each way in ends at Ed25519FromSeed or Secp256k1FromSecret, which check the size and
 * derive the public half from the secret, so the two halves agree. The key type is stored only in
 * the public half, and Record and Sign branch on it.
 */
#include "platform/libp2p/crypto/private_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "platform/core/status_macros.h"
#include "platform/core/sha256.h"
#include "platform/eth/der_signature.h"
#include "platform/eth/private_key.h"
#include "platform/libp2p/crypto/ed25519.h"
#include "platform/libp2p/crypto/errors.h"
#include "platform/libp2p/crypto/key_record.h"

namespace zelk::libp2p {
namespace {

// The copy reads a whole seed without looking at the size of bytes, so 32 bytes must be there.
// Ed25519FromSeed checks this first, and Sign passes a secret_ that came through that check.
ed25519::Seed SeedOf(core::ByteView bytes) {
  ed25519::Seed seed;
  std::copy(bytes.begin(), bytes.begin() + seed.size(), seed.begin());
  return seed;
}

}  // namespace

PrivateKey::~PrivateKey() {
  // A compiler may drop a plain memset of memory about to be released; OPENSSL_cleanse is made to
  // survive that.
  if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
}

PrivateKey PrivateKey::GenerateEd25519() {
  ed25519::Seed seed = ed25519::RandomSeed();
  // A 32-byte seed is always a key.
  PrivateKey key = *Ed25519FromSeed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

core::Result<PrivateKey> PrivateKey::Ed25519FromSeed(core::ByteView seed) {
  if (seed.size() != 32) {
    return CryptoFail(CryptoReason::kEd25519PrivateKeySize, {std::to_string(seed.size())});
  }
  const ed25519::Public pub = ed25519::PublicOf(SeedOf(seed));
  ASSIGN_OR_RETURN(auto public_key, PublicKey::FromData(KeyType::kEd25519, pub));
  return PrivateKey(core::Bytes(seed.begin(), seed.end()), std::move(public_key));
}

core::Result<PrivateKey> PrivateKey::Secp256k1FromSecret(core::ByteView secret) {
  if (secret.size() != 32) {
    return CryptoFail(CryptoReason::kSecp256k1PrivateKeySize, {std::to_string(secret.size())});
  }
  // FromBytes also refuses a secret outside the curve's range, and Sign later depends on that when
  // it uses its result unchecked.
  ASSIGN_OR_RETURN(auto key, eth::PrivateKey::FromBytes(secret));
  const auto compressed = key.ToPublicKey().Compressed();
  ASSIGN_OR_RETURN(auto public_key, PublicKey::FromData(KeyType::kSecp256k1, compressed));
  return PrivateKey(core::Bytes(secret.begin(), secret.end()), std::move(public_key));
}

core::Result<PrivateKey> PrivateKey::FromRecord(core::ByteView record) {
  ASSIGN_OR_RETURN(auto fields, DecodePrivateKeyRecord(record));
  // Declared after fields, so it is destroyed first and wipes the decoded secret while the buffer
  // still exists, on each return below, errors included.
  struct Wipe {
    core::Bytes& bytes;
    ~Wipe() {
      if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
  } wipe{fields.data};
  const core::ByteView data = fields.data;
  switch (fields.type) {
    case KeyType::kEd25519: {
      if (data.size() != 64 && data.size() != 96) {
        return CryptoFail(CryptoReason::kEd25519PrivateKeySize, {std::to_string(data.size())});
      }
      // Both the 64-byte and the 96-byte form begin with the seed, and the public key is computed
      // from it rather than taken from the record.
      ASSIGN_OR_RETURN(auto key, Ed25519FromSeed(data.first(32)));
      // The public half the record carries must be the seed's own (in the 96-byte form the
      // last 32 bytes repeat it).
      const core::ByteView stored = data.subspan(32, 32);
      if (!std::equal(stored.begin(), stored.end(), key.Public().data().begin())) {
        return CryptoFail(CryptoReason::kEd25519KeyMismatch);
      }
      return key;
    }
    case KeyType::kSecp256k1:
      return Secp256k1FromSecret(data);
    // RSA and ECDSA land here with the unknown numbers: a type of 0 gives "unsupported key type
    // 0".
    default:
      return CryptoFail(CryptoReason::kUnsupportedKeyType,
                        {std::to_string(static_cast<int32_t>(fields.type))});
  }
}

core::Bytes PrivateKey::Record() const {
  if (type() == KeyType::kEd25519) {
    // The 32-byte seed and 32-byte public key make 64 bytes of data, and the header brings the
    // record to 68.
    core::Bytes data = secret_;
    data.insert(data.end(), public_.data().begin(), public_.data().end());
    core::Bytes record = EncodeKeyRecord(type(), data);
    OPENSSL_cleanse(data.data(), data.size());
    return record;
  }
  return EncodeKeyRecord(type(), secret_);
}

core::Bytes PrivateKey::Sign(core::ByteView message) const {
  if (type() == KeyType::kEd25519) {
    ed25519::Seed seed = SeedOf(secret_);
    core::Bytes signature = ed25519::Sign(seed, message);
    OPENSSL_cleanse(seed.data(), seed.size());
    return signature;
  }
  // Our secp256k1 secrets were checked when the key was made.
  auto key = eth::PrivateKey::FromBytes(secret_);
  // SignDer gets the SHA-256 digest, not the message; PublicKey::Verify hashes the same way, and
  // the two must change together.
  return eth::SignDer(*key, core::Sha256(message));
}

std::ostream& operator<<(std::ostream& os, const PrivateKey&) {
  return os << "PrivateKey(redacted)";
}

}  // namespace zelk::libp2p
