/*
 * Reduces a suggested name to one cleaned path component, then probes a folder for a path that is
 * not taken. The first step works on bytes alone; the second asks the file system and creates
 * nothing itself.
 */
#include "clients/desktop/src/native/download_target.h"

#include <string_view>

namespace zelk::desktop {
namespace {

constexpr size_t kMaxDownloadNameBytes = 200;

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not compare as below 0x20 where char
// is signed.
bool ForbiddenInFileName(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::string_view("<>:\"|?*").find(static_cast<char>(c)) !=
                                      std::string_view::npos;
}

bool DotOrBlank(char c) { return c == '.' || c == ' '; }

}  // namespace

std::string DownloadFileName(std::string_view suggested) {
  const size_t cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  for (char c : suggested) {
    name.push_back(ForbiddenInFileName(static_cast<unsigned char>(c)) ? '_' : c);
  }
  size_t begin = 0;
  while (begin < name.size() && DotOrBlank(name[begin])) ++begin;
  name.erase(0, begin);
  if (name.size() > kMaxDownloadNameBytes) {
    // Backs up over continuation bytes: if a three-byte character starts at byte 199, name[200] is
    // its second byte, so end becomes 199 and the whole character is dropped.
    size_t end = kMaxDownloadNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    // The trailing trim follows this cut because the cut can expose a dot or blank.
    name.resize(end);
  }
  while (!name.empty() && DotOrBlank(name.back())) name.pop_back();
  return name.empty() ? "download" : name;
}

std::filesystem::path FreeDownloadPath(const std::filesystem::path& folder,
                                       const std::string& name) {
  std::filesystem::path path = folder / name;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  const std::filesystem::path plain(name);
  // "a.tar.gz" splits into "a.tar" and ".gz", so its first alternative is "a.tar (1).gz".
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  for (int n = 1;; ++n) {
    path = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  }
}

}  // namespace zelk::desktop
