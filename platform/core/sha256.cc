// The low-level SHA256_* calls are deprecated in OpenSSL 3 in favour of EVP but remain
// supported; they are kept here on purpose for the hot Merkle path (see the header).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/core/sha256.h"

#include <openssl/sha.h>

namespace zelk::core {

void Sha256Into(const void* data, size_t size, Sha256Digest& out) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data, size);
  SHA256_Final(out.data(), &ctx);
}

Sha256Digest Sha256(ByteView data) {
  Sha256Digest out;
  Sha256Into(data.data(), data.size(), out);
  return out;
}

}  // namespace zelk::core
