/*
 * Builds private keys from raw bytes or hexadecimal text and derives their public keys. FromHex
 * ends in FromBytes, so keys from either have passed libsecp256k1's range check, on which
 * ToPublicKey relies. Secret buffers are wiped with OPENSSL_cleanse, because a plain fill just
 * before destruction may be optimised away.
 */
#include "platform/eth/private_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>

#include "platform/core/hex.h"
#include "platform/eth/errors.h"
#include "platform/eth/secp256k1_context.h"

namespace zelk::eth {
namespace {}  // namespace

core::Result<PrivateKey> PrivateKey::FromBytes(core::ByteView secret) {
  if (secret.size() != 32) return core::Fail(InvalidPrivateKeyError("want 32 bytes"));
  // The secret is copied in before it is checked, so a refused one is wiped by the destructor of
  // `key`.
  PrivateKey key;
  std::copy(secret.begin(), secret.end(), key.secret_.begin());
  if (!secp256k1_ec_seckey_verify(detail::Secp256k1Context(), key.secret_.data())) {
    return core::Fail(InvalidPrivateKeyError("not in the range 1 to n-1"));
  }
  return key;
}

core::Result<PrivateKey> PrivateKey::FromHex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // Our own decoder rather than core::HexDecode, whose errors quote the offending character.
  if (text.size() != 64) return core::Fail(InvalidPrivateKeyError("want 64 hexadecimal digits"));
  std::array<uint8_t, 32> secret;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = core::HexDigitValue(text[2 * i]);
    const int lo = core::HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(secret.data(), secret.size());
      return core::Fail(InvalidPrivateKeyError("want 64 hexadecimal digits"));
    }
    // The digits 'a' and '5' give 10 << 4 | 5 = 0xa5.
    secret[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  auto key = FromBytes(secret);
  // FromBytes works on its own copy, so this buffer is wiped whether the key was accepted or
  // refused.
  OPENSSL_cleanse(secret.data(), secret.size());
  return key;
}

PrivateKey::~PrivateKey() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

PublicKey PrivateKey::ToPublicKey() const {
  secp256k1_pubkey pub;
  // The secret was checked when the key was made.
  detail::CheckLib(secp256k1_ec_pubkey_create(detail::Secp256k1Context(), &pub, secret_.data()),
                   "secp256k1_ec_pubkey_create");
  return detail::PublicKeyAccess::FromLib(pub);
}

std::ostream& operator<<(std::ostream& os, const PrivateKey&) {
  return os << "PrivateKey(redacted)";
}

}  // namespace zelk::eth
