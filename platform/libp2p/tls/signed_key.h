// The libp2p public-key extension of a TLS certificate (OID 1.3.6.1.4.1.53594.1.1).
//
// Extension value, DER:
//   SignedKey ::= SEQUENCE {
//     publicKey OCTET STRING,   -- the identity key's record (libp2p.crypto.pb.PublicKey)
//     signature OCTET STRING    -- the identity key's signature of
//   }                           --   "libp2p-tls-handshake:" || the certificate's SubjectPublicKeyInfo
// Lengths are definite and minimal; nothing may follow the sequence.
#pragma once

#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::libp2p::tls {

inline constexpr std::string_view kExtensionOid = "1.3.6.1.4.1.53594.1.1";
inline constexpr std::string_view kSignaturePrefix = "libp2p-tls-handshake:";

struct SignedKey {
  core::Bytes public_key;
  core::Bytes signature;
  bool operator==(const SignedKey&) const = default;
};

core::Bytes EncodeSignedKey(const SignedKey& key);
// Errors: "signed key: %s" with the DER fault ("truncated", "not a sequence", "not an octet
// string", "non-minimal length", "trailing bytes").
[[nodiscard]] core::Result<SignedKey> DecodeSignedKey(core::ByteView der);

// The bytes the identity key signs: the prefix followed by the certificate key's
// SubjectPublicKeyInfo (DER).
core::Bytes SignedKeyMessage(core::ByteView spki);

}  // namespace zelk::libp2p::tls
