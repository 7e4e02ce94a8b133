/*
 * Builds self-signed X.509 certificates that carry an identity key's signature over the
 * certificate's own key, and checks such certificates when a peer presents one. MakeCertificate
 * hands a signer to MakeCertificateWith, which generates a key, fills in the certificate, embeds
 * the signed extension and self-signs last. VerifyCertificate goes from the outside in: parsing,
 * validity, algorithms, self-signature, extension, and at the end the identity's signature over
 * the same SubjectPublicKeyInfo bytes. OpenSSL objects sit in unique_ptr aliases, so an early
 * return frees whatever was built so far.
 */
#include "platform/libp2p/tls/certificate.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace zelk::libp2p::tls {
namespace {

// The free function is a template argument, so the deleter stores nothing; unique_ptr calls it
// only for a non-null pointer.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// Backdating lets a peer whose clock runs up to an hour behind pass its notBefore check on a fresh
// certificate.
constexpr long kValidBeforeNowSeconds = 3600;
// Leap days are not counted: 36500 days end a few weeks short of 100 calendar years.
constexpr int kValidDays = 100 * 365;

std::unexpected<core::Error> MakeFail(std::string_view what) {
  return core::Fail("tls certificate: " + std::string(what));
}

std::unexpected<core::Error> VerifyFail(std::string_view what) {
  return core::Fail("tls: " + std::string(what));
}

// The DER of an i2d_* function's output.
template <typename T>
core::Bytes Der(int (*i2d)(T*, unsigned char**), T* value) {
  // Given a null buffer, the i2d function allocates the output itself, and it has to be released
  // with OPENSSL_free.
  unsigned char* buf = nullptr;
  const int n = i2d(value, &buf);
  // A failed encoding becomes an empty result, which the callers test for with empty().
  if (n <= 0) return {};
  core::Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

// The 1 makes OBJ_txt2obj take the dotted number only, not a registered name. The result is null
// on failure, so both callers check it.
ObjPtr ExtensionObject() { return ObjPtr(OBJ_txt2obj(std::string(kExtensionOid).c_str(), 1)); }

}  // namespace

SignedKey SignCertificateKey(const PrivateKey& identity, core::ByteView spki) {
  return SignedKey{identity.Public().Record(), identity.Sign(SignedKeyMessage(spki))};
}

core::Result<Certificate> MakeCertificate(const PrivateKey& identity) {
  return MakeCertificateWith([&](core::ByteView spki) { return SignCertificateKey(identity, spki); });
}

core::Result<Certificate> MakeCertificateWith(
    const std::function<SignedKey(core::ByteView spki)>& sign) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return MakeFail("key generation failed");
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return MakeFail("x509 failed");
  uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    return MakeFail("random failed");
  }
  serial >>= 1;  // a positive serial number
  // Both times count from now, so the certificate spans kValidDays plus the backdated hour. The
  // chain stops at the first call that fails.
  if (ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeNowSeconds) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) == nullptr) {
    return MakeFail("validity failed");
  }
  // Subject and issuer name the serial number only: the certificate stands for no name.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string serial_text = std::to_string(serial);
  // The first -1 takes the length from the terminating zero, the second appends the entry at the
  // end of the name, and the 0 starts a new name component. The issuer is a copy of the subject
  // because the certificate signs itself.
  if (X509_NAME_add_entry_by_txt(name, "serialNumber", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(serial_text.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return MakeFail("names failed");
  }
  // VerifyCertificate rebuilds these bytes with the same i2d_PUBKEY call; the two encodings have
  // to match or the identity's signature will not verify.
  const core::Bytes spki = Der(i2d_PUBKEY, static_cast<const EVP_PKEY*>(key.get()));
  if (spki.empty()) return MakeFail("public key encoding failed");
  const core::Bytes value = EncodeSignedKey(sign(spki));
  ObjPtr oid = ExtensionObject();
  OctetsPtr data(ASN1_OCTET_STRING_new());
  if (!oid || !data || ASN1_OCTET_STRING_set(data.get(), value.data(), int(value.size())) != 1) {
    return MakeFail("extension failed");
  }
  // The 0 leaves the extension non-critical, so a reader that does not know the OID may ignore it.
  // X509_add_ext stores a copy, so ext still owns and frees its own object.
  ExtPtr ext(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, data.get()));
  if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) return MakeFail("extension failed");
  // Signing has to follow the last change to the certificate, because the signature covers the
  // names, the key and the extension. X509_sign returns the signature's size on success, hence the
  // test against zero.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return MakeFail("signing failed");
  P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
  if (!p8) return MakeFail("private key encoding failed");
  Certificate out{Der(i2d_X509, static_cast<const X509*>(cert.get())),
                  Der(i2d_PKCS8_PRIV_KEY_INFO, static_cast<const PKCS8_PRIV_KEY_INFO*>(p8.get()))};
  if (out.der.empty() || out.key_der.empty()) return MakeFail("encoding failed");
  return out;
}

core::Result<PublicKey> VerifyCertificate(core::ByteView der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  // d2i_X509 moves p past what it parsed, so a p short of the end means extra bytes follow the
  // certificate.
  if (!cert || p != der.data() + der.size()) return VerifyFail("failed to parse certificate");
  // X509_cmp_current_time returns 0 when it cannot read the time; this test and the next both
  // count 0 as a refusal.
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0) {
    return VerifyFail("certificate not yet valid");
  }
  if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) {
    return VerifyFail("certificate expired");
  }
  int md_nid = NID_undef, pk_nid = NID_undef;
  // A signature algorithm that OpenSSL cannot split into a hash and a key type gets the same error
  // as a weak hash.
  if (OBJ_find_sigid_algs(X509_get_signature_nid(cert.get()), &md_nid, &pk_nid) != 1) {
    return VerifyFail("weak certificate signature hash");
  }
  // Ed25519 and Ed448 sign without a separate hash; every other algorithm names its hash.
  const bool pure = pk_nid == NID_ED25519 || pk_nid == NID_ED448;
  // For example, ecdsa-with-SHA1 gives NID_sha1 and is refused, while the ecdsa-with-SHA256 of
  // MakeCertificateWith passes.
  if (!pure && md_nid != NID_sha256 && md_nid != NID_sha384 && md_nid != NID_sha512) {
    return VerifyFail("weak certificate signature hash");
  }
  const ASN1_BIT_STRING *issuer_uid = nullptr, *subject_uid = nullptr;
  X509_get0_uids(cert.get(), &issuer_uid, &subject_uid);
  if (issuer_uid != nullptr || subject_uid != nullptr) {
    return VerifyFail("certificate unique ids present");
  }
  // Borrowed from cert: it must not be freed here and is valid only as long as cert lives.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (key == nullptr) return VerifyFail("failed to parse certificate");
  if (EVP_PKEY_base_id(key) == EVP_PKEY_EC) {
    char group[64];
    size_t len = 0;
    // The name itself is not used; what counts is whether the key's curve has one to return.
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &len) != 1) {
      return VerifyFail("certificate key uses explicit curve parameters");
    }
  }
  if (X509_verify(cert.get(), key) != 1) return VerifyFail("invalid certificate self-signature");

  ObjPtr oid = ExtensionObject();
  if (!oid) return VerifyFail("failed to parse certificate");
  const X509_EXTENSION* libp2p_ext = nullptr;
  int found = 0;
  // The loop does not stop at the first match, so duplicates are counted and critical extensions
  // after it are still checked.
  for (int i = 0; i < X509_get_ext_count(cert.get()); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    const ASN1_OBJECT* obj = X509_EXTENSION_get_object(ext);
    // Compared before the critical test, so a libp2p extension that a peer marked critical is
    // accepted too.
    if (OBJ_cmp(obj, oid.get()) == 0) {
      libp2p_ext = ext;
      ++found;
      continue;
    }
    if (X509_EXTENSION_get_critical(ext) && !X509_supported_extension(ext)) {
      char text[80];
      OBJ_obj2txt(text, sizeof text, obj, 1);
      return VerifyFail("unknown critical extension " + std::string(text));
    }
  }
  // Past this check libp2p_ext is not null, since exactly one match has set it.
  if (found != 1) {
    return VerifyFail("expected one libp2p extension, got " + std::to_string(found));
  }
  const ASN1_OCTET_STRING* data =
      X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(libp2p_ext));
  auto signed_key = DecodeSignedKey(
      core::ByteView(ASN1_STRING_get0_data(data), size_t(ASN1_STRING_length(data))));
  if (!signed_key) return core::Fail(core::Error::Wrap("tls", signed_key.error()));
  auto identity = PublicKey::FromRecord(signed_key->public_key);
  if (!identity) {
    return core::Fail(core::Error::Wrap("tls: unmarshalling public key failed", identity.error()));
  }
  // This ties the identity to this certificate: an extension copied from another one holds a
  // signature over a different key and fails below.
  const core::Bytes spki = Der(i2d_PUBKEY, static_cast<const EVP_PKEY*>(key));
  if (spki.empty()) return VerifyFail("failed to parse certificate");
  if (!identity->Verify(SignedKeyMessage(spki), signed_key->signature)) {
    return VerifyFail("signature invalid");
  }
  return *identity;
}

}  // namespace zelk::libp2p::tls
