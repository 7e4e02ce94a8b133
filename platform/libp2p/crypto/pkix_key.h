// RSA and ECDSA public keys of remote peers through OpenSSL, internal to the key classes. The
// record carries them as DER SubjectPublicKeyInfo (RFC 5280):
//   RSA    rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters over an RSAPublicKey;
//          2048 to 8192 bits, a public exponent of 3 to 2^31 - 1
//   ECDSA  id-ecPublicKey (1.2.840.10045.2.1) on the named curve P-256 (1.2.840.10045.3.1.7)
//          over the uncompressed point
// in strict DER: the bytes must be what the key encodes back to, so one key has one record
// (and one peer id). Signatures are over the SHA-256 of the message: RSASSA-PKCS1-v1_5 for
// RSA, an ECDSA-Sig-Value in DER for ECDSA. Our own identities are never of these types.
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::libp2p::pkix {

inline constexpr int kMinRsaBits = 2048;
inline constexpr int kMaxRsaBits = 8192;

// Errors: "failed to parse PKIX public key", "not actually an rsa public key",
// "rsa keys must be >= 2048 bits to be useful", "rsa keys must be <= 8192 bits",
// "rsa public exponent out of range".
[[nodiscard]] core::Status CheckRsa(core::ByteView der);
// Errors: "failed to parse PKIX public key", "not an ecdsa public key",
// "unsupported ecdsa curve %s".
[[nodiscard]] core::Status CheckEcdsa(core::ByteView der);
// A key that passed its check; false for any other bytes.
bool Verify(core::ByteView der, core::ByteView message, core::ByteView signature);

}  // namespace zelk::libp2p::pkix
