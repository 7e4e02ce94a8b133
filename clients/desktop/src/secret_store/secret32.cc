/*
 * Holds key bytes in place and clears them at the end of each object's life.
 */
#include "clients/desktop/src/secret_store/secret32.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "platform/core/check.h"

namespace zelk::desktop::secret_store {

Secret32 Secret32::From(core::ByteView bytes) {
  ZELK_CHECK(bytes.size() >= 32);
  Secret32 s;
  std::copy_n(bytes.begin(), 32, s.bytes_.begin());
  return s;
}

Secret32& Secret32::operator=(const Secret32& other) {
  bytes_ = other.bytes_;
  return *this;
}

// A plain memset on a dying object could be optimised away; OPENSSL_cleanse is made not to be.
Secret32::~Secret32() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool Secret32::Equals(const Secret32& other) const {
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), 32) == 0;
}

}  // namespace zelk::desktop::secret_store
