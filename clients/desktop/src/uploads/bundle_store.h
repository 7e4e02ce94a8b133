// The bundle store: the folder "upload-bundles" in the application's data folder, holding the
// archives the page writes for multi-file uploads. A path names a bundle when its canonical
// form lies inside the store's canonical folder (compared component by component), so ".."
// and links that lead out are refused and a sibling whose name merely begins like the store's
// is not inside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/desktop/src/uploads/random_bytes.h"
#include "platform/core/error.h"

namespace zelk::desktop::uploads {

class BundleStore {
 public:
  // `random` gives each bundle name its six random bytes.
  explicit BundleStore(std::filesystem::path dir, RandomSource random = FillRandom)
      : dir_(std::move(dir)), random_(std::move(random)) {}

  const std::filesystem::path& Path() const { return dir_; }

  // The store's folder, created with its parents when missing. Error:
  // "create upload bundle dir: <cause>".
  [[nodiscard]] core::Result<std::filesystem::path> Dir() const;

  // The canonical path of a bundle. Errors: Dir's, "upload bundle dir: <cause>",
  // "upload bundle path: <cause>" (a path that does not exist), "upload bundle path is outside
  // the app data directory".
  [[nodiscard]] core::Result<std::filesystem::path> Resolve(
      const std::filesystem::path& path) const;

  // uploads_begin_bundle: a new empty bundle named by bundle_name.h, answered as {path, size}.
  // Errors: Dir's, "create upload bundle: <cause>" (also "random source failed": a name
  // without its random part could meet another's).
  [[nodiscard]] core::Result<nlohmann::json> Begin(std::string_view file_name) const;

  // uploads_append_bundle: appends the decoded chunk to an existing bundle and answers
  // {path, size}. Errors: Resolve's, "chunk is not base64", "open upload bundle: <cause>",
  // "write upload bundle: <cause>".
  [[nodiscard]] core::Result<nlohmann::json> Append(const std::string& path,
                                                    std::string_view chunk_base64) const;

  // uploads_remove: deletes a bundle; false when the path is no bundle or the delete failed.
  bool Remove(const std::string& path) const;

  // The start-up sweep: deletes every entry of the store that is neither a folder nor a
  // symbolic link and was last written more than `age` before `now`. Failures are ignored.
  void RemoveOlderThan(std::chrono::seconds age, std::filesystem::file_time_type now) const;

 private:
  std::filesystem::path dir_;
  RandomSource random_;
};

// True when `inner` equals `outer` or lies below it, compared component by component.
bool PathWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace zelk::desktop::uploads
