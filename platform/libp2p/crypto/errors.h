// The rejection reasons of libp2p keys and peer ids, each an identity in the codespace
// "libp2p/crypto" (its number the enum's value) with one exact text.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::libp2p {

inline constexpr std::string_view kCryptoCodespace = "libp2p/crypto";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class CryptoReason : uint32_t {
  kUnsupportedKeyType = 1,   // key type
  kEd25519PublicKeySize,     // size
  kEd25519PrivateKeySize,    // size
  kEd25519KeyMismatch,       // "expected ed25519 public key to match the private key"
  kSecp256k1PrivateKeySize,  // size
  kCidNotLibp2pKey,          // codec
  kPeerIdNotIdentity,        // "peer id is not an identity multihash"
  kPeerIdEmpty,              // "empty peer ID"
  kPkixParse,                // "failed to parse PKIX public key"
  kNotRsa,                   // "not actually an rsa public key"
  kRsaKeyTooSmall,           // "rsa keys must be >= 2048 bits to be useful"
  kRsaKeyTooBig,             // "rsa keys must be <= 8192 bits"
  kRsaExponent,              // "rsa public exponent out of range"
  kNotEcdsa,                 // "not an ecdsa public key"
  kEcdsaCurve,               // curve name
};

core::ErrorKind KindOf(CryptoReason reason);
core::Error CryptoError(CryptoReason reason, std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> CryptoFail(CryptoReason reason,
                                               std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(CryptoError(reason, args));
}

}  // namespace zelk::libp2p
