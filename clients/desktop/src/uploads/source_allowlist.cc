/*
 * Keeps a set of canonical file paths in memory and mirrors it to a JSON file. Load replaces the
 * set from that file, AddChosen extends it and rewrites the file, and Contains answers from memory
 * alone. Both ways in pass through Canonical, so different spellings of one path meet in a single
 * entry.
 */
#include "clients/desktop/src/uploads/source_allowlist.h"
#include "platform/core/json_reader.h"
#include "platform/os/atomic_write.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zelk::desktop::uploads {

std::optional<std::filesystem::path> Canonical(const std::filesystem::path& path,
                                               std::error_code& ec) {
  // An error left over from the caller's earlier use must not be read as this call's.
  ec.clear();
  if (path.empty()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  std::filesystem::path out = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

void SourceAllowlist::Load() {
  std::set<std::string> loaded;
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json doc = core::ReadSortedJson(text.str()).value_or(nlohmann::json());
    if (doc.is_array()) {
      for (const nlohmann::json& entry : doc) {
        if (!entry.is_string()) continue;
        std::error_code ec;
        if (auto c = Canonical(entry.get<std::string>(), ec)) loaded.insert(c->string());
      }
    }
  }
  // The file is read and resolved before the lock is taken, which then covers only the swap.
  core::MutexLock lock(mu_);
  paths_ = std::move(loaded);
}

core::Status SourceAllowlist::AddChosen(const std::vector<std::filesystem::path>& paths) {
  // Held through the write as well, so that two additions reach the file in the order they changed
  // the set.
  core::MutexLock lock(mu_);
  for (const auto& p : paths) {
    std::error_code ec;
    if (auto c = Canonical(p, ec)) paths_.insert(c->string());
  }
  return WriteLocked();
}

bool SourceAllowlist::Contains(const std::filesystem::path& canonical) const {
  core::MutexLock lock(mu_);
  // An exact text comparison: a path still holding ".." or a link does not match.
  return paths_.contains(canonical.string());
}

core::Status SourceAllowlist::WriteLocked() const {
  nlohmann::json doc = nlohmann::json::array();
  for (const std::string& p : paths_) doc.push_back(p);
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // A crash while the list is written leaves the old list or the new one, never a torn file
  // that would read as no list at all. A failed write keeps the chosen files for this run.
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto written = os::WriteFileAtomic(*fs_, file_.string(), core::AsBytes(text),
                                         [](std::string_view) {});
      !written) {
    return core::Fail("write upload-sources.json: " + written.error().Text());
  }
  return {};
}

}  // namespace zelk::desktop::uploads
