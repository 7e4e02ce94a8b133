/*
 * Builds a bundle's file name from a time, random bytes and the caller's file name, which is
 * walked one UTF-8 character at a time so that a multi-byte character becomes a single underscore.
 */
#include "clients/desktop/src/uploads/bundle_name.h"

#include "platform/core/hex.h"

namespace zelk::desktop::uploads {
namespace {

// The length of the UTF-8 sequence at the start of `s`, or 1 when it is not a valid one.
size_t CharLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte such as 0x80 fits no case and gets 0, which ends as length 1 below.
  size_t n = b0 < 0x80           ? 1
             : (b0 >> 5) == 0x6  ? 2
             : (b0 >> 4) == 0xE  ? 3
             : (b0 >> 3) == 0x1E ? 4
                                 : 0;
  if (n <= 1 || n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

bool Kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string CleanBundleFileName(std::string_view file_name) {
  std::string out;
  size_t chars = 0;
  while (!file_name.empty() && chars < kBundleNameChars) {
    const size_t n = CharLength(file_name);
    out.push_back(n == 1 && Kept(file_name[0]) ? file_name[0] : '_');
    file_name.remove_prefix(n);
    ++chars;
  }
  return out.empty() ? "upload.bin" : out;
}

std::string BundleFileName(uint64_t unix_secs, const std::array<uint8_t, 6>& random,
                           std::string_view file_name) {
  return std::to_string(unix_secs) + "-" + core::HexEncode(random) + "-" +
         CleanBundleFileName(file_name);
}

}  // namespace zelk::desktop::uploads
