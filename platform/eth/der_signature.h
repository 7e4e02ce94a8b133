// secp256k1 ECDSA signatures in ASN.1 DER, the form libp2p's secp256k1 keys sign with:
//   signature := 30 len 02 len(r) r 02 len(s) s       (at most 72 bytes)
// r and s are minimal big-endian integers with a leading 00 where the top bit is set.
#pragma once

#include "platform/core/bytes.h"
#include "platform/eth/hash.h"
#include "platform/eth/private_key.h"
#include "platform/eth/public_key.h"

namespace zelk::eth {

// Signs the digest as it is, with RFC 6979's nonce and a low s, in DER.
core::Bytes SignDer(const PrivateKey& key, const Hash32& digest);

// True when `der` is a valid DER signature of the digest by `key`. A high s is accepted (it is
// normalised first), as go-libp2p and js-libp2p accept it; anything that does not parse as
// DER is false.
bool VerifyDer(const PublicKey& key, const Hash32& digest, core::ByteView der);

}  // namespace zelk::eth
