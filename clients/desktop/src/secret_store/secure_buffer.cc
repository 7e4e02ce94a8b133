/*
 * Owns a zero-filled heap block for secret bytes and wipes it before it is freed, whether by
 * destruction or by move assignment.
 */
#include "clients/desktop/src/secret_store/secure_buffer.h"

#include <openssl/crypto.h>

#include <utility>

namespace zelk::desktop::secret_store {

SecureBuffer::SecureBuffer(size_t size)
    : data_(size ? std::make_unique<uint8_t[]>(size) : nullptr), size_(size) {}

// The source is left empty with size 0, so its destructor has nothing to wipe.
SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this != &other) {
    // Wipes the old bytes first; assigning the pointer alone would free them unwiped.
    Release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecureBuffer::~SecureBuffer() { Release(); }

void SecureBuffer::Release() {
  // Must precede the reset and use the size before it is zeroed. OPENSSL_cleanse is not optimised
  // away as a plain memset before a free may be.
  if (data_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace zelk::desktop::secret_store
