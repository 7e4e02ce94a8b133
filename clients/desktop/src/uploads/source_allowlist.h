// The upload-source allowlist: the files the user chose in the native file dialog, which the
// page may then stat and read. Only the dialog's own answers are ever added (never a path the
// page names), so a script in the page cannot widen what it may read.
//
// upload-sources.json, in the application's data folder:
//   a compact JSON array of the canonical paths as strings (bytes that are not UTF-8 written
//   as U+FFFD), in no particular order; rewritten whole after every addition.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelk::desktop::uploads {

class SourceAllowlist {
 public:
  // `file` is the allowlist file's path; nothing is read until Load.
  explicit SourceAllowlist(std::filesystem::path file) : file_(std::move(file)) {}

  // Replaces the set with the entries of the file that still canonicalise (an unreadable or
  // malformed file gives an empty set). The start-up runs it once.
  void Load();

  // Adds the canonical form of each path (one that does not canonicalise is skipped) and
  // rewrites the file (a failed write is ignored). Only for paths the native dialog gave.
  void AddChosen(const std::vector<std::filesystem::path>& paths);

  // True when `canonical` (a path already in canonical form) is on the allowlist.
  bool Contains(const std::filesystem::path& canonical) const;

 private:
  void WriteLocked() const;

  const std::filesystem::path file_;
  mutable std::mutex mu_;
  std::set<std::string> paths_;  // GUARDED_BY(mu_)
};

// The operating system's fully resolved absolute form of an existing path.
std::optional<std::filesystem::path> Canonical(const std::filesystem::path& path,
                                               std::error_code& ec);

}  // namespace zelk::desktop::uploads
