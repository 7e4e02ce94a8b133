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

#include "platform/core/error.h"
#include "platform/os/file_system.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::uploads {

class SourceAllowlist {
 public:
  // `file` is the allowlist file's path; nothing is read until Load. `fs` writes it (a seam
  // for tests) and outlives the object.
  explicit SourceAllowlist(std::filesystem::path file, os::FileSystem& fs = os::LocalFileSystem())
      : file_(std::move(file)), fs_(&fs) {}

  // Replaces the set with the entries of the file that still canonicalise (an unreadable or
  // malformed file gives an empty set). The start-up runs it once.
  void Load();

  // Adds the canonical form of each path (one that does not canonicalise is skipped) and
  // rewrites the file. Only for paths the native dialog gave. When the file cannot be written
  // the paths stay allowed for this run and the write's error is returned: a later start will
  // not know them.
  [[nodiscard]] core::Status AddChosen(const std::vector<std::filesystem::path>& paths);

  // True when `canonical` (a path already in canonical form) is on the allowlist.
  bool Contains(const std::filesystem::path& canonical) const;

 private:
  core::Status WriteLocked() const REQUIRES(mu_);

  const std::filesystem::path file_;
  os::FileSystem* fs_;
  mutable core::Mutex mu_;
  std::set<std::string> paths_ GUARDED_BY(mu_);
};

// The operating system's fully resolved absolute form of an existing path.
std::optional<std::filesystem::path> Canonical(const std::filesystem::path& path,
                                               std::error_code& ec);

}  // namespace zelk::desktop::uploads
