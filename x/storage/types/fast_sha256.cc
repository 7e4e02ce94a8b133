#include "x/storage/types/sha256_hasher.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace zelk::storage::internal {
namespace {

// Fetched once; OpenSSL keeps it for the life of the process.
const EVP_MD* Sha256Md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
  // Without a context or the algorithm nothing can be hashed; that is not an input fault.
  if (ctx_ == nullptr || Sha256Md() == nullptr) std::abort();
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }

void Sha256Hasher::Digest(const void* data, size_t size, Hash& out) {
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(ctx_, Sha256Md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx_, data, size) != 1 ||
      EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) {
    std::abort();
  }
}

}  // namespace zelk::storage::internal
