/*
 * Turns a CryptoReason into an error through one compile-time table that pairs reasons with
 * message texts. KindOf and CryptoError both go through that table, so a reason's kind and its
 * message come from the same place. Callers pass the reason and the values for its text, not a
 * finished message.
 */
#include "platform/libp2p/crypto/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::libp2p {
namespace {

using R = core::ReasonText<CryptoReason>;

// A text here has at most one placeholder, so a reason needs one argument or none:
// kEd25519PublicKeySize takes the size found, while kPeerIdEmpty takes nothing.
constexpr core::ReasonTable kReasons{
    kCryptoCodespace,
    std::array{
        R{CryptoReason::kUnsupportedKeyType, "unsupported key type %d"},
        R{CryptoReason::kEd25519PublicKeySize, "expect ed25519 public key data size to be 32, got %d"},
        R{CryptoReason::kEd25519PrivateKeySize,
          "expected ed25519 data size to be 64 or 96, got %d"},
        R{CryptoReason::kEd25519KeyMismatch,
          "expected ed25519 public key to match the private key"},
        R{CryptoReason::kSecp256k1PrivateKeySize,
          "expected secp256k1 private key data size to be 32, got %d"},
        R{CryptoReason::kCidNotLibp2pKey, "can't convert CID of codec %d to a peer ID"},
        R{CryptoReason::kPeerIdNotIdentity, "peer id is not an identity multihash"},
        R{CryptoReason::kPeerIdEmpty, "empty peer ID"},
        R{CryptoReason::kPkixParse, "failed to parse PKIX public key"},
        R{CryptoReason::kNotRsa, "not actually an rsa public key"},
        R{CryptoReason::kRsaKeyTooSmall, "rsa keys must be >= 2048 bits to be useful"},
        R{CryptoReason::kRsaKeyTooBig, "rsa keys must be <= 8192 bits"},
        R{CryptoReason::kRsaExponent, "rsa public exponent out of range"},
        R{CryptoReason::kNotEcdsa, "not an ecdsa public key"},
        R{CryptoReason::kEcdsaCurve, "unsupported ecdsa curve %s"},
    }};

}  // namespace

core::ErrorKind KindOf(CryptoReason reason) { return kReasons.Kind(reason); }

// Arguments are text even for %d, so a caller converts a number first, for example 31 to "31".
core::Error CryptoError(CryptoReason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::libp2p
