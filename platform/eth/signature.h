// Recoverable secp256k1 ECDSA signatures over 32-byte digests, in Ethereum's 65-byte form:
//   signature := r (32 bytes, big-endian) || s (32 bytes, big-endian) || v (1 byte)
// v is the recovery id: bit 0 the parity of the y coordinate of the nonce point R, bit 1 set
// when R's x coordinate was not below n (probability about 2^-128; such a signature is refused
// by every recovery function here, as Ethereum does). The legacy form writes v + 27.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/hash.h"
#include "platform/eth/private_key.h"
#include "platform/eth/public_key.h"

namespace zelk::eth {

using Signature = std::array<uint8_t, 65>;

// Signs the digest as it is (no hashing here). The nonce is RFC 6979's deterministic nonce
// (HMAC-SHA256, no extra data), s is always in the lower half (s <= n/2) and v is 0 or 1 (in
// theory 2 or 3, see above). The same key and digest always give the same 65 bytes, byte for
// byte the signature of go-ethereum's crypto.Sign and ethers' SigningKey.sign.
Signature Sign(const PrivateKey& key, const Hash32& digest);

// Which recovery bytes v a caller accepts.
enum class RecoveryIdForm {
  kZeroOne,         // 0 or 1 only
  kZeroOneOr27_28,  // also the legacy 27 or 28, read as 0 or 1
};

// Recovers the signer's key under EIP-2: refuses s > n/2 (s == n/2 is accepted).
// Checks in this order, each with its error (identities in errors.h):
//   length != 65                     "invalid signature length"
//   v not accepted by `form`         "invalid signature recovery id"
//   r or s is 0 or not below n       "invalid signature: r or s is out of range"
//   s > n/2                          "invalid signature: s is not in the lower half"
//   no point R with x = r            "invalid signature: public key recovery failed"
[[nodiscard]] core::Result<PublicKey> RecoverLowS(const Hash32& digest, core::ByteView signature,
                                                  RecoveryIdForm form = RecoveryIdForm::kZeroOne);

// Recovers the signer's key from any s in 1..n-1, as go-ethereum's crypto.Ecrecover and
// crypto.SigToPub do: a high-s signature (r, s, v) gives the same key as its low-s twin
// (r, n-s, v^1). Same checks and errors as RecoverLowS, without the lower-half rule.
[[nodiscard]] core::Result<PublicKey> RecoverAnyS(const Hash32& digest, core::ByteView signature,
                                                  RecoveryIdForm form = RecoveryIdForm::kZeroOne);

// True when s (bytes 32..63 of a 65-byte signature, or of r||s) is at most n/2.
bool IsLowS(core::ByteView signature);

}  // namespace zelk::eth
