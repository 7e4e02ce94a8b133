/*
 * Exercises certificate making and checking against each other and against fixed vectors. Fixed
 * certificates must give known peer ids or a known error, and freshly made ones must give back the
 * identity that signed them. Forged extensions go through MakeCertificateWith, which self-signs
 * whatever the signer returns, so the outer certificate stays valid and the refusal has to come
 * from the extension checks. Comparing the full error text shows which check refused.
 */
#include "platform/libp2p/tls/certificate.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/tls/tests/certificate_vectors.h"

namespace zelk::libp2p::tls {
namespace {

// EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. Bad hex
// yields empty bytes, which VerifyCertificate then fails to parse.
core::Bytes Hex(const char* text) {
  auto b = core::HexDecode(text);
  EXPECT_TRUE(b.has_value());
  return b.value_or(core::Bytes{});
}

// A secret of 32 equal bytes gives the same key on every run.
PrivateKey Secp256k1Key(uint8_t fill) {
  return PrivateKey::Secp256k1FromSecret(core::Bytes(32, fill)).value();
}

TEST(CertificateTest, PublishedVectorsProveTheirPeerIds) {
  struct Case {
    const char* name;
    const char* cert;
    const char* peer;
  } cases[] = {
      {"ed25519", testing::kEd25519Cert, testing::kEd25519Peer},
      {"secp256k1", testing::kSecp256k1Cert, testing::kSecp256k1Peer},
      // A remote ECDSA identity: a hashed peer id, its extension signed with SHA-256.
      {"ecdsa", testing::kEcdsaCert, testing::kEcdsaPeer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = VerifyCertificate(Hex(c.cert));
    // ASSERT ends the test here, so the key is not dereferenced when verification failed.
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    EXPECT_EQ(PeerId::FromPublicKey(*key).ToString(), c.peer);
  }
}

// The expected error comes from the last check in VerifyCertificate, so the certificate has to
// pass all the earlier ones first.
TEST(CertificateTest, PublishedVectorsThatMustBeRefused) {
  struct Case {
    const char* name;
    const char* cert;
    const char* error;
  } cases[] = {
      // An ECDSA identity whose extension's signature is not its own.
      {"mismatched signature", testing::kInvalidCert, "tls: signature invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = VerifyCertificate(Hex(c.cert));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), c.error);
  }
}

TEST(CertificateTest, OwnCertificatesProveTheirIdentityForBothKeyTypes) {
  const PrivateKey keys[] = {PrivateKey::GenerateEd25519(), Secp256k1Key(7)};
  for (const PrivateKey& identity : keys) {
    SCOPED_TRACE(static_cast<int>(identity.type()));
    auto cert = MakeCertificate(identity);
    ASSERT_TRUE(cert.has_value()) << cert.error().Text();
    auto key = VerifyCertificate(cert->der);
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    EXPECT_EQ(*key, identity.Public());
    // Each certificate has a key of its own.
    auto other = MakeCertificate(identity);
    ASSERT_TRUE(other.has_value());
    // Compares the whole DER, in which the key, the random serial number and the signatures differ
    // between two calls.
    EXPECT_NE(other->der, cert->der);
  }
}

// Each forgery keeps the victim's genuine key record and spoils only the signature, so decoding
// succeeds and the identity's Verify call has to refuse it.
TEST(CertificateTest, ForgedExtensionsAreRefused) {
  const PrivateKey victim = PrivateKey::GenerateEd25519();
  const PrivateKey forger = Secp256k1Key(9);
  auto earlier = MakeCertificate(victim);
  ASSERT_TRUE(earlier.has_value());
  // The victim's extension as it stands in a certificate of another key.
  core::Bytes replayed_signature;
  {
    // The signer runs before MakeCertificateWith returns, so replayed_signature is filled by then.
    // The certificate itself is dropped; the signature over its key is what the replay case needs.
    auto cert = MakeCertificateWith([&](core::ByteView spki) {
      SignedKey k = SignCertificateKey(victim, spki);
      replayed_signature = k.signature;
      return k;
    });
    ASSERT_TRUE(cert.has_value());
  }
  struct Case {
    const char* name;
    std::function<SignedKey(core::ByteView)> sign;
  } cases[] = {
      {"victim's key signed by another key",
       [&](core::ByteView spki) {
         return SignedKey{victim.Public().Record(), forger.Sign(SignedKeyMessage(spki))};
       }},
      {"victim's signature of another certificate key",
       [&](core::ByteView) { return SignedKey{victim.Public().Record(), replayed_signature}; }},
      {"signature without the prefix",
       [&](core::ByteView spki) { return SignedKey{victim.Public().Record(), victim.Sign(spki)}; }},
      {"one bit of the signature flipped",
       [&](core::ByteView spki) {
         SignedKey k = SignCertificateKey(victim, spki);
         // The victim's Ed25519 signature is 64 raw bytes, so index 5 exists and the flip breaks
         // no inner encoding that could fail earlier.
         k.signature[5] ^= 0x01;
         return k;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cert = MakeCertificateWith(c.sign);
    ASSERT_TRUE(cert.has_value());
    auto key = VerifyCertificate(cert->der);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), "tls: signature invalid");
  }
}

TEST(CertificateTest, MalformedCertificatesAreRefused) {
  auto good = MakeCertificate(PrivateKey::GenerateEd25519());
  ASSERT_TRUE(good.has_value());
  core::Bytes trailing = good->der;
  trailing.push_back(0);
  core::Bytes broken_signature = good->der;
  // A certificate's DER ends with its signature value, so flipping the last bit leaves the
  // structure parseable and only the self-signature wrong.
  broken_signature.back() ^= 0x01;
  core::Bytes bad_extension;
  {
    // The record's first byte, 1, reads as a protobuf tag with field 1 >> 3 = 0 and wire type 1 &
    // 7 = 1, which is the error expected below. The one-byte signature is never checked.
    auto cert = MakeCertificateWith([](core::ByteView) { return SignedKey{{1, 2, 3}, {4}}; });
    ASSERT_TRUE(cert.has_value());
    bad_extension = cert->der;
  }
  struct Case {
    const char* name;
    core::Bytes der;
    const char* error;
  } cases[] = {
      {"empty", {}, "tls: failed to parse certificate"},
      {"trailing byte", trailing, "tls: failed to parse certificate"},
      {"truncated", core::Bytes(good->der.begin(), good->der.end() - 3),
       "tls: failed to parse certificate"},
      {"broken self-signature", broken_signature, "tls: invalid certificate self-signature"},
      {"extension with a broken key record", bad_extension,
       "tls: unmarshalling public key failed: proto: PublicKey: illegal tag 0 (wire type 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = VerifyCertificate(c.der);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace zelk::libp2p::tls
