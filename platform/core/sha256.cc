#include "platform/core/sha256.h"

#include <openssl/sha.h>

namespace zelk::core {

Sha256Digest Sha256(ByteView data) {
  Sha256Digest out;
  SHA256(data.data(), data.size(), out.data());
  return out;
}

}  // namespace zelk::core
