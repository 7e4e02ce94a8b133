// RSA and ECDSA keys made with OpenSSL for tests: the identities of remote peers that our own
// key classes never make. Each gives its public key as DER SubjectPublicKeyInfo and signs as
// libp2p does (SHA-256; PKCS#1 v1.5 for RSA, DER ECDSA-Sig-Value for ECDSA).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/core/bytes.h"

namespace zelk::libp2p::testing {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;

inline Pkey Own(EVP_PKEY* key) { return Pkey(key, PkeyFree()); }

inline Pkey GenerateRsa(unsigned int bits) {
  return Own(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}
// `curve`: "P-256", "P-384".
inline Pkey GenerateEc(const std::string& curve) {
  return Own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()));
}

// An RSA public key of a random odd modulus of `bits` bits and the exponent `e`: no private
// key exists, which the checks of sizes and exponents do not need.
inline Pkey RsaPublicOf(int bits, unsigned long long e) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_new(), BN_free), exp(BN_new(), BN_free);
  BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
  BN_set_word(exp.get(), e);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                      OSSL_PARAM_BLD_free);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, exp.get());
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                 OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return Own(key);
}

inline core::Bytes SpkiOf(const Pkey& key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key.get(), &der);
  core::Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

inline core::Bytes SignSha256(const Pkey& key, core::ByteView message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t size = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, message.data(), message.size()) != 1) {
    return {};
  }
  core::Bytes sig(size);
  if (EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size()) != 1) return {};
  sig.resize(size);
  return sig;
}

// The libp2p public key record of a DER key: 08 <type> 12 <len> <der>.
inline core::Bytes RecordOf(uint8_t type, core::ByteView der) {
  core::Bytes out{0x08, type, 0x12};
  for (size_t n = der.size();; n >>= 7) {
    out.push_back(static_cast<uint8_t>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
    if (n <= 0x7f) break;
  }
  out.insert(out.end(), der.begin(), der.end());
  return out;
}

}  // namespace zelk::libp2p::testing
