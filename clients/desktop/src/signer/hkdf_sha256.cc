/*
 * Runs OpenSSL's HKDF once over the caller's buffers and returns the output in a Secret32; each
 * call makes and frees its own context, so calls share no derivation state.
 */
#include "clients/desktop/src/signer/hkdf_sha256.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/core/check.h"

namespace zelk::desktop::signer {

secret_store::Secret32 HkdfSha256(core::ByteView ikm, std::string_view salt,
                                  std::string_view info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  ZELK_CHECK(kdf != nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the KDF, so this one can be dropped here.
  EVP_KDF_free(kdf);
  ZELK_CHECK(ctx != nullptr);
  char digest[] = "SHA256";
  // Length 0 makes OpenSSL measure digest by its terminator. The const_casts only satisfy the
  // parameter type: the derivation reads these buffers.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  secret_store::Secret32 out;
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  ZELK_CHECK(ok == 1);
  return out;
}

}  // namespace zelk::desktop::signer
