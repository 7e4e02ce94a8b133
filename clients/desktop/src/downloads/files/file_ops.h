// The small file operations of the download side. Each opens, acts and closes; none keeps a
// file open after it returns. Errors are texts (or the system's error text for the caller to
// prefix) and never end the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "platform/core/error.h"
#include "platform/os/file_system.h"

namespace zelk::desktop::downloads {

// Every failure, a missing file included, is ignored.
void RemoveFileIfExists(const std::filesystem::path& path);
// Opens for writing, creating without truncating, and closes: the error is the system's text.
core::Status EnsurePartFile(const std::filesystem::path& path);
// True when the path's metadata can be read.
bool PathExists(const std::filesystem::path& path);
// Files larger than this are not session files and read as absent.
inline constexpr size_t kMaxSessionFileBytes = 64u << 20;
// The parsed JSON of a whole file, or absent when missing, unreadable, too large or not JSON.
std::optional<nlohmann::ordered_json> ReadSessionFile(const std::filesystem::path& path);
// Writes `bytes` at `offset` of the existing file (extending it): "cannot open download temp
// file: ", "cannot seek download temp file: ", "cannot write download temp file: ", "cannot
// flush download temp file: " and the system's error; a refused write keeps its errno
// (os::ErrnoOf).
core::Status WriteAtOffset(const std::filesystem::path& path, uint64_t offset,
                           std::span<const uint8_t> bytes);
// Opens the existing file and flushes it to the disk: the error is the system's text.
core::Status SyncPartFile(const std::filesystem::path& path);
// The file's size, 0 when its metadata cannot be read.
uint64_t FileSizeOrZero(const std::filesystem::path& path);
// Replaces `path` with the compact JSON text of `value` through the shared atomic write
// (os::AtomicFile: a temporary file of a name no other writer uses, flushed, renamed over the
// target, the directory flushed). "cannot encode sidecar: ", "cannot write sidecar: " (creating
// or filling the temporary file), "cannot replace sidecar: " (flushing and renaming it) and the
// error. A failed write leaves the previous file in place. `fs` is a seam for tests.
// `after_crash` kNewestOrEarlier leaves the directory unflushed (os::AtomicFile::
// CommitLeavingDirectory): a crash may then bring back the record this one replaced.
enum class AfterCrash { kNewest, kNewestOrEarlier };
core::Status WriteJsonAtomically(const std::filesystem::path& path,
                                 const nlohmann::ordered_json& value,
                                 os::FileSystem& fs = os::LocalFileSystem(),
                                 AfterCrash after_crash = AfterCrash::kNewest);
// The first free path in `dir` for `name` (sanitised, default "download.bin"): the name, then
// "<stem> (1).<ext>" .. "<stem> (999).<ext>"; "cannot pick a unique download file name".
core::Result<std::filesystem::path> PickUniqueDownloadPath(const std::filesystem::path& dir,
                                                           std::string_view name);
// Moves `from` to the first free path PickUniqueDownloadPath gives for `name`, never over a
// file: a name taken between the pick and the move (another download finishing under the same
// name, or the user) makes it pick again. Errors: "cannot pick a unique download file name",
// "cannot move download into place: " and the system's error. `before_move`, when set, runs
// between each pick and its move (a seam for tests).
core::Result<std::filesystem::path> MoveIntoUniquePath(
    const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view name,
    const std::function<void(const std::filesystem::path&)>& before_move = {});
// "cannot create download directory: " and the system's error.
core::Status CreateDownloadDir(const std::filesystem::path& dir);
// The system's text of an errno value.
std::string SystemErrorText(int err);

}  // namespace zelk::desktop::downloads
