// Lowercase hexadecimal digits written into caller-owned buffers, for the rules that hash
// the text of a hash instead of its bytes. No allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "x/storage/types/rules/hash.h"

namespace zelk::storage::internal {

// Writes 2 * bytes.size() digits to out, high nibble first.
inline char* WriteHex(std::span<const uint8_t> bytes, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0x0f];
  }
  return out;
}

inline void AppendHex(std::span<const uint8_t> bytes, std::string& out) {
  size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  WriteHex(bytes, out.data() + at);
}

}  // namespace zelk::storage::internal
