/*
 * Makes X25519 key pairs and computes shared secrets through OpenSSL, on fixed 32-byte arrays.
 * Generate draws a random private key and passes it to FromPrivate, which has OpenSSL work out the
 * public half. Failed local steps go to ZELK_CHECK, while a peer key that gives no usable secret
 * comes back as an error Result.
 */
#include "platform/libp2p/noise/x25519.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/core/check.h"

namespace zelk::libp2p::noise {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

}  // namespace

X25519KeyPair X25519KeyPair::Generate() {
  X25519Key priv;
  // Any 32 random bytes will do as a private key, since X25519 fixes the required scalar bits
  // itself when the key is used.
  ZELK_CHECK(RAND_bytes(priv.data(), static_cast<int>(priv.size())) == 1);
  return FromPrivate(priv);
}

X25519KeyPair X25519KeyPair::FromPrivate(const X25519Key& private_key) {
  KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                          private_key.size()));
  ZELK_CHECK(key != nullptr);
  X25519KeyPair pair{private_key, {}};
  // Passed in as the buffer's capacity (32) and overwritten with the number of bytes written,
  // hence the comparison after the call.
  size_t size = pair.public_key.size();
  ZELK_CHECK(EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &size) == 1 &&
             size == pair.public_key.size());
  return pair;
}

core::Result<X25519Key> X25519(const X25519Key& private_key, const X25519Key& public_key) {
  KeyPtr priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                           private_key.size()));
  KeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(),
                                          public_key.size()));
  // The array type already fixes both lengths at 32, so a peer cannot cause a length mismatch
  // here.
  ZELK_CHECK(priv != nullptr && peer != nullptr);
  CtxPtr ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  ZELK_CHECK(ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1);
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return core::Fail("x25519: low-order public key");
  }
  X25519Key out;
  size_t size = out.size();
  // OpenSSL refuses an all-zero result (a low-order point) here.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
    return core::Fail("x25519: low-order public key");
  }
  return out;
}

}  // namespace zelk::libp2p::noise
