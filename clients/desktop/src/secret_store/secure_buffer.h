// A heap buffer for secret bytes of any length (a decrypted text): fixed in size once made, so
// it never leaves an unwiped copy behind by growing; move-only; wiped when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/bytes.h"

namespace zelk::desktop::secret_store {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  // `size` zero bytes.
  explicit SecureBuffer(size_t size);
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  ~SecureBuffer();

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  core::ByteView View() const { return {data_.get(), size_}; }
  std::string_view Text() const { return core::AsText(View()); }

 private:
  void Release();
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace zelk::desktop::secret_store
