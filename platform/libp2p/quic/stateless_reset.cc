#include "platform/libp2p/quic/stateless_reset.h"

#include <ngtcp2/ngtcp2_crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string_view>

#include "platform/core/check.h"

namespace zelk::libp2p::quic {
namespace {

constexpr std::string_view kResetKeyInfo = "libp2p quic stateless reset key";

}  // namespace

ResetKey DeriveResetKey(const PrivateKey& identity) {
  core::Bytes record = identity.Record();
  ResetKey key{};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  size_t len = key.size();
  // HKDF with SHA-256 fails only when OpenSSL cannot run at all, which nothing here can repair.
  const bool ok =
      ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx, record.data(), static_cast<int>(record.size())) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(kResetKeyInfo.data()),
                                  static_cast<int>(kResetKeyInfo.size())) == 1 &&
      EVP_PKEY_derive(ctx, key.data(), &len) == 1 && len == key.size();
  EVP_PKEY_CTX_free(ctx);
  std::fill(record.begin(), record.end(), 0);
  ZELK_CHECK(ok);
  return key;
}

void RandomBytes(uint8_t* dest, size_t len) {
  // RAND_bytes fails only when the system's random source is unusable, which nothing here
  // can repair.
  ZELK_CHECK(RAND_bytes(dest, static_cast<int>(len)) == 1);
}

ResetToken MakeResetToken(const ResetKey& key, const ngtcp2_cid& cid) {
  ResetToken token{};
  ZELK_CHECK(ngtcp2_crypto_generate_stateless_reset_token(token.data(), key.data(), key.size(),
                                                          &cid) == 0);
  return token;
}

}  // namespace zelk::libp2p::quic
