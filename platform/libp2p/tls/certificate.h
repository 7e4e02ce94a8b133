// The self-signed certificate of the libp2p TLS handshake: a fresh P-256 key of its own, signed
// with SHA-256, valid from an hour ago for 100 years, carrying the libp2p public-key extension
// (signed_key.h, not marked critical) that binds the certificate key to the identity key.
#pragma once

#include <functional>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/tls/signed_key.h"

namespace zelk::libp2p::tls {

struct Certificate {
  core::Bytes der;      // the X.509 certificate
  core::Bytes key_der;  // its private key, PKCS#8 DER (a secret: never logged)
};

// The extension's value for a certificate key: the identity's record and its signature of
// SignedKeyMessage(spki).
SignedKey SignCertificateKey(const PrivateKey& identity, core::ByteView spki);

// A certificate whose extension the identity signed. Errors: "tls certificate: %s" when the
// crypto library fails.
[[nodiscard]] core::Result<Certificate> MakeCertificate(const PrivateKey& identity);
// The same with the extension made by `sign` from the certificate key's SubjectPublicKeyInfo
// (tests forge extensions with it).
[[nodiscard]] core::Result<Certificate> MakeCertificateWith(
    const std::function<SignedKey(core::ByteView spki)>& sign);

// Checks a peer's certificate as the handshake requires and gives the identity key it proves:
// one DER certificate and nothing after it; valid now; a valid self-signature with a hash of
// at least 256 bits; no unique ids; named curves only; no critical extension but the ones the
// crypto library knows; exactly one libp2p extension whose signature by the identity key over
// SignedKeyMessage(spki) verifies. Errors, each prefixed "tls: ":
//   "failed to parse certificate", "certificate not yet valid", "certificate expired",
//   "weak certificate signature hash", "certificate unique ids present",
//   "certificate key uses explicit curve parameters", "invalid certificate self-signature",
//   "unknown critical extension %s", "expected one libp2p extension, got %d",
//   the extension decoder's, "unmarshalling public key failed: %w", "signature invalid".
[[nodiscard]] core::Result<PublicKey> VerifyCertificate(core::ByteView der);

}  // namespace zelk::libp2p::tls
