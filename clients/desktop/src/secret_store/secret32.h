// A 32-byte secret (the master secret, a private key, a derived key) that wipes itself when it
// is destroyed or overwritten. Copies are allowed: each copy wipes its own bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/core/bytes.h"

namespace zelk::desktop::secret_store {

class Secret32 {
 public:
  Secret32() = default;
  // The first 32 bytes of `bytes`, which must hold at least 32.
  static Secret32 From(core::ByteView bytes);
  Secret32(const Secret32& other) = default;
  Secret32& operator=(const Secret32& other);
  ~Secret32();

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return 32; }
  core::ByteView View() const { return bytes_; }
  std::span<uint8_t> Span() { return bytes_; }

  // Constant-time comparison, for tests and checks that two secrets agree.
  bool Equals(const Secret32& other) const;

 private:
  std::array<uint8_t, 32> bytes_{};
};

}  // namespace zelk::desktop::secret_store
