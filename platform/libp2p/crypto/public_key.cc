/*
 * Admits public keys by the rules of their type and checks signatures with them. FromRecord only
 * decodes and passes on to FromData, which PrivateKey also uses for its public half, so the data
 * of a key has passed its type's check. Verify builds on that, while Record writes the stored data
 * back unchanged.
 */
#include "platform/libp2p/crypto/public_key.h"

#include <algorithm>
#include <string>

#include "platform/core/status_macros.h"
#include "platform/core/sha256.h"
#include "platform/eth/der_signature.h"
#include "platform/libp2p/crypto/ed25519.h"
#include "platform/libp2p/crypto/errors.h"
#include "platform/libp2p/crypto/key_record.h"
#include "platform/libp2p/crypto/pkix_key.h"

namespace zelk::libp2p {

core::Result<PublicKey> PublicKey::FromData(KeyType type, core::ByteView data) {
  switch (type) {
    case KeyType::kEd25519:
      if (data.size() != 32) {
        return CryptoFail(CryptoReason::kEd25519PublicKeySize, {std::to_string(data.size())});
      }
      return PublicKey(type, core::Bytes(data.begin(), data.end()));
    case KeyType::kSecp256k1: {
      ASSIGN_OR_RETURN(auto point, eth::PublicKey::Parse(data));
      // The compressed form is kept whatever form was parsed, so one point has one record and
      // compares equal to itself.
      const auto compressed = point.Compressed();
      return PublicKey(type, core::Bytes(compressed.begin(), compressed.end()));
    }
    case KeyType::kRsa:
      RETURN_IF_ERROR(pkix::CheckRsa(data));
      return PublicKey(type, core::Bytes(data.begin(), data.end()));
    case KeyType::kEcdsa:
      RETURN_IF_ERROR(pkix::CheckEcdsa(data));
      return PublicKey(type, core::Bytes(data.begin(), data.end()));
  }
  // The record decoder casts the type number without checking it, so a value outside the enum,
  // such as 4, falls past the switch to here.
  return CryptoFail(CryptoReason::kUnsupportedKeyType,
                    {std::to_string(static_cast<int32_t>(type))});
}

core::Result<PublicKey> PublicKey::FromRecord(core::ByteView record) {
  ASSIGN_OR_RETURN(auto fields, DecodePublicKeyRecord(record));
  return FromData(fields.type, fields.data);
}

core::Bytes PublicKey::Record() const { return EncodeKeyRecord(type_, data_); }

bool PublicKey::Verify(core::ByteView message, core::ByteView signature) const {
  switch (type_) {
    case KeyType::kEd25519: {
      ed25519::Public key;
      // This copy has no bound of its own; it fits because FromData admits only 32 bytes for this
      // type.
      std::copy(data_.begin(), data_.end(), key.begin());
      return ed25519::Verify(key, message, signature);
    }
    case KeyType::kSecp256k1: {
      auto point = eth::PublicKey::Parse(data_);
      return point && eth::VerifyDer(*point, core::Sha256(message), signature);
    }
    case KeyType::kRsa:
    case KeyType::kEcdsa:
      return pkix::Verify(data_, message, signature);
  }
  return false;
}

}  // namespace zelk::libp2p
