/*
 * Generates Ed25519 seeds, derives public keys, and signs and verifies through OpenSSL, keeping no
 * state between calls. Keys travel as raw bytes: PublicOf and Sign rebuild an OpenSSL key from the
 * seed through PrivateOf, and the smart pointers free it on every return. Failures while making or
 * using a seed go to ZELK_CHECK, whereas Verify answers false for a key or signature it cannot
 * use.
 */
#include "platform/libp2p/crypto/ed25519.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/core/check.h"

namespace zelk::libp2p::ed25519 {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdPtr = std::unique_ptr<EVP_MD_CTX, MdFree>;

KeyPtr PrivateOf(const Seed& seed) {
  KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  ZELK_CHECK(key != nullptr);
  return key;
}

}  // namespace

Seed RandomSeed() {
  Seed seed;
  ZELK_CHECK(RAND_bytes(seed.data(), static_cast<int>(seed.size())) == 1);
  return seed;
}

Public PublicOf(const Seed& seed) {
  KeyPtr key = PrivateOf(seed);
  Public out;
  size_t size = out.size();
  // `size` goes in as the buffer's capacity and comes back as the bytes written, so both are
  // checked.
  ZELK_CHECK(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) == 1 &&
             size == out.size());
  return out;
}

core::Bytes Sign(const Seed& seed, core::ByteView message) {
  KeyPtr key = PrivateOf(seed);
  MdPtr ctx(EVP_MD_CTX_new());
  ZELK_CHECK(ctx != nullptr);
  // The digest stays null because Ed25519 does its own hashing; OpenSSL rejects a named one here.
  ZELK_CHECK(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1);
  core::Bytes out(64);
  size_t size = out.size();
  ZELK_CHECK(EVP_DigestSign(ctx.get(), out.data(), &size, message.data(), message.size()) == 1 &&
             size == out.size());
  return out;
}

bool Verify(const Public& key_bytes, core::ByteView message, core::ByteView signature) {
  if (signature.size() != 64) return false;
  KeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes.data(),
                                         key_bytes.size()));
  if (key == nullptr) return false;
  MdPtr ctx(EVP_MD_CTX_new());
  ZELK_CHECK(ctx != nullptr);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
  // exactly 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace zelk::libp2p::ed25519
