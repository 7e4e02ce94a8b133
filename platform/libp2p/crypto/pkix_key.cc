/*
 * Turns the DER bytes of an RSA or ECDSA public key into an OpenSSL key, then either decides
 * whether the key is acceptable or checks a signature with it. CheckRsa, CheckEcdsa and Verify
 * each start at Parse and keep nothing between calls, so the key is decoded anew each time. The
 * checks return the reason for a refusal. Verify answers only true or false and does not repeat
 * the size, exponent and curve tests, so the matching check has to come first, as
 * PublicKey::FromData arranges.
 */
#include "platform/libp2p/crypto/pkix_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/libp2p/crypto/errors.h"

namespace zelk::libp2p::pkix {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The key of `der` when the bytes are exactly its DER encoding; null otherwise.
KeyPtr Parse(core::ByteView der) {
  // Far beyond an 8192-bit key; keeps the parser away from larger inputs.
  constexpr size_t kMaxDer = 2048;
  // An 8192-bit modulus fills 1024 bytes, so a key slightly too big still parses and gets its own
  // refusal. One of 16384 bits needs 2048 bytes for the modulus alone and fails here as
  // unparsable.
  if (der.empty() || der.size() > kMaxDer) return nullptr;
  const unsigned char* p = der.data();
  KeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  // d2i_PUBKEY moves p past what it read, so a p short of the end means extra bytes after the key.
  if (!key || p != der.data() + der.size()) return nullptr;
  unsigned char* encoded = nullptr;
  const int len = i2d_PUBKEY(key.get(), &encoded);
  // Looser encodings of a key can decode to the same key but encode back differently, which this
  // comparison catches. It must run before the buffer that i2d_PUBKEY allocated is freed.
  const bool same = len > 0 && static_cast<size_t>(len) == der.size() &&
                    std::equal(der.begin(), der.end(), encoded);
  OPENSSL_free(encoded);
  return same ? std::move(key) : nullptr;
}

}  // namespace

core::Status CheckRsa(core::ByteView der) {
  KeyPtr key = Parse(der);
  if (!key) return CryptoFail(CryptoReason::kPkixParse);
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return CryptoFail(CryptoReason::kNotRsa);
  const int bits = EVP_PKEY_get_bits(key.get());
  if (bits < kMinRsaBits) return CryptoFail(CryptoReason::kRsaKeyTooSmall);
  if (bits > kMaxRsaBits) return CryptoFail(CryptoReason::kRsaKeyTooBig);
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &raw) != 1) {
    return CryptoFail(CryptoReason::kPkixParse);
  }
  // OpenSSL allocates the number because raw starts null, and e takes ownership. Of the values
  // tested next, 65537 passes with 17 bits, 65536 fails as even and 1 fails as not above one.
  std::unique_ptr<BIGNUM, BnFree> e(raw);
  // A bounded exponent bounds the work of every verification (and matches what other
  // libp2p implementations accept).
  if (BN_num_bits(e.get()) > 31 || BN_cmp(e.get(), BN_value_one()) <= 0 || !BN_is_odd(e.get())) {
    return CryptoFail(CryptoReason::kRsaExponent);
  }
  return {};
}

core::Status CheckEcdsa(core::ByteView der) {
  KeyPtr key = Parse(der);
  if (!key) return CryptoFail(CryptoReason::kPkixParse);
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return CryptoFail(CryptoReason::kNotEcdsa);
  char group[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &len) != 1) {
    return CryptoFail(CryptoReason::kEcdsaCurve, {"with explicit parameters"});
  }
  // OpenSSL reports P-256 under the name prime256v1.
  if (std::string_view(group, len) != "prime256v1") {
    return CryptoFail(CryptoReason::kEcdsaCurve, {std::string_view(group, len)});
  }
  // Strict DER alone lets a compressed point through; the record form is uncompressed.
  char form[32] = {};
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, form,
                                     sizeof form, &len) != 1 ||
      std::string_view(form, len) != "uncompressed") {
    return CryptoFail(CryptoReason::kPkixParse);
  }
  return {};
}

bool Verify(core::ByteView der, core::ByteView message, core::ByteView signature) {
  KeyPtr key = Parse(der);
  if (!key) return false;
  const int type = EVP_PKEY_get_base_id(key.get());
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) return false;
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // RSA keys verify with PKCS#1 v1.5 padding, OpenSSL's default for them.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  // OpenSSL returns 0 for a wrong signature and may return a negative value for other failures, so
  // only exactly 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace zelk::libp2p::pkix
