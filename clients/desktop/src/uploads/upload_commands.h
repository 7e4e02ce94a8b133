// The upload commands for the dispatcher (where each runs is the command table's):
//   uploads_pick_files     (waits)    no arguments: [{name, path, size}] of the files chosen in
//                                     the native dialog, which become allowed upload sources
//   uploads_begin_bundle              `file_name` text: {path, size} of a new empty bundle
//   uploads_append_bundle  (pool)     `file_path`, `chunk_base64` texts: {path, size}
//   uploads_stat                      `file_path` text: {size} or null
//   uploads_read_range     (pool)     `file_path` text, `offset`, `length` integers: base64 text,
//                                     or the bytes themselves through the page's body route
//   uploads_segment_hashes (pool)   `file_path` text, `offset`, `length` integers: the six
//                                     shard hashes of the public segment at that range
//   uploads_allow_paths               `file_paths` texts: true (the paths themselves are
//                                     ignored: only the dialog's answers are allowed)
//   uploads_remove                    `file_path` text: true when a bundle was deleted
//   uploads_direct         (transfer) `payload` any JSON: the direct upload's answer
//   uploads_direct_cancel  (pool)     `request_id` text: true when a running upload had that id
// The others run on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/uploads/bundle_store.h"
#include "clients/desktop/src/uploads/file_dialog.h"
#include "clients/desktop/src/uploads/sidecar_manager.h"
#include "clients/desktop/src/uploads/source_allowlist.h"
#include "clients/desktop/src/uploads/source_read.h"

namespace zelk::desktop::uploads {

// How long a bundle may lie unused before the start-up deletes it.
inline constexpr std::chrono::seconds kBundleMaxAge{604'800};

// The bundle store and the allowlist of one application data folder.
struct UploadFiles {
  explicit UploadFiles(const std::filesystem::path& app_dir)
      : store(app_dir / "upload-bundles"), allowlist(app_dir / "upload-sources.json") {}

  // The start-up: reloads the allowlist and deletes bundles older than kBundleMaxAge.
  void Setup();

  BundleStore store;
  SourceAllowlist allowlist;
  UploadSources sources{store, allowlist};
};

// uploads_pick_files' body: the dialog's regular files, in its order, as {name, path, size},
// each added to the allowlist.
nlohmann::json PickFiles(FileDialog& dialog, SourceAllowlist& allowlist);

std::vector<Command> UploadCommands(std::shared_ptr<UploadFiles> files,
                                    std::shared_ptr<UploadSidecarManager> sidecar,
                                    std::shared_ptr<FileDialog> dialog);

}  // namespace zelk::desktop::uploads
