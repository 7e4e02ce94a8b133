/*
 * Finds the mount that holds a path. MountOf resolves the path, reads this process's mountinfo,
 * has ParseMountInfo split it into entries and lets HoldingMount choose the longest matching mount
 * point. Fields are split at blanks before they are unescaped, because an escaped blank belongs to
 * its field.
 */
#include "platform/os/mount_table.h"

#include <filesystem>
#include <system_error>

#include "platform/core/status_macros.h"
#include "platform/os/file.h"

namespace zelk::os {
namespace {

// /proc files report a size of 0, so the reader asks for a generous bound.
constexpr size_t kMaxMountInfoBytes = size_t{16} << 20;

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4 * 8 +
      // 0 = 32, a blank; any other backslash is copied as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The views point into `line`, so its text must outlive them. Repeated blanks produce no empty
// fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t blank = line.find(' ', start);
    const size_t end = blank == std::string_view::npos ? line.size() : blank;
    if (end > start) out.push_back(line.substr(start, end - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return out;
}

bool HoldsPath(std::string_view mount_point, std::string_view path) {
  // The root needs its own case: the boundary test below would look for a second '/' right after
  // the first and reject "/data".
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  if (path.substr(0, mount_point.size()) != mount_point) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

core::Result<std::vector<MountEntry>> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  int line_no = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (line.empty()) continue;
    const auto f = Fields(line);
    // Six fields come before the optional ones, so the search for "-" starts at index 6 and a
    // mount point or option named "-" is not taken for the separator.
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (f.size() < 5 || sep + 1 >= f.size()) {
      return core::Fail("mountinfo line " + std::to_string(line_no) + ": malformed");
    }
    out.push_back(MountEntry{Unescape(f[4]), Unescape(f[sep + 1])});
  }
  return out;
}

// The result points into `mounts` and is valid only while that vector is unchanged.
const MountEntry* HoldingMount(const std::vector<MountEntry>& mounts, std::string_view abs_path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts) {
    if (!HoldsPath(m.mount_point, abs_path)) continue;
    if (best == nullptr || m.mount_point.size() >= best->mount_point.size()) best = &m;
  }
  return best;
}

core::Result<MountEntry> MountOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return core::Fail("absolute path of " + path + ": " + ec.message());
  std::filesystem::path resolved = std::filesystem::weakly_canonical(abs, ec);
  // When links cannot be resolved, the path is only tidied by its text, so a link in it may lead
  // to the wrong mount.
  if (ec) resolved = abs.lexically_normal();
  ASSIGN_OR_RETURN(std::string text, ReadFileLimited("/proc/self/mountinfo", kMaxMountInfoBytes));
  ASSIGN_OR_RETURN(auto mounts, ParseMountInfo(text));
  const MountEntry* m = HoldingMount(mounts, resolved.string());
  if (m == nullptr) return core::Fail("no mount holds " + resolved.string());
  return *m;
}

}  // namespace zelk::os
