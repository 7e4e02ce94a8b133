/*
 * Builds a local file name from the clock and the last segment of a URL's path, working byte by
 * byte so that the result holds only ASCII letters, digits, "-", "." and "_".
 */
#include "clients/desktop/src/update/installer_name.h"

namespace zelk::desktop::update {
namespace {

bool Kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Bytes that the path of a parsed URL holds only as percent escapes.
bool Escaped(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

}  // namespace

std::string InstallerFileName(uint64_t now_unix_secs, std::string_view url_path) {
  const size_t slash = url_path.rfind('/');
  const std::string_view segment =
      slash == std::string_view::npos ? url_path : url_path.substr(slash + 1);
  std::string name(kInstallerPrefix);
  name += std::to_string(now_unix_secs);
  name.push_back('-');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : segment) {
    // char may be signed: without the cast 0xC3 would be negative and index kHex out of range. As
    // 0xC3 it gives "_C3".
    const auto u = static_cast<unsigned char>(c);
    if (Kept(c)) {
      name.push_back(c);
    } else if (Escaped(u)) {
      name.push_back('_');
      name.push_back(kHex[u >> 4]);
      name.push_back(kHex[u & 0xF]);
    } else {
      // "%" lands here, and its two digits are then kept as they are.
      name.push_back('_');
    }
  }
  return name;
}

}  // namespace zelk::desktop::update
