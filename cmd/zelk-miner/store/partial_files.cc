/*
 * Finds partial files below a directory and removes those a rule selects. The public functions
 * differ only in what they pass to Walk: a judge that decides on each file, and what to do when a
 * removal fails. Walk gathers counts and any error in a StaleRemoval, which two of the functions
 * reduce to a count or an error.
 */
#include "cmd/zelk-miner/store/partial_files.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/os/errno_error.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

namespace fs = std::filesystem;

// What to do with one partial file.
enum class Verdict { kRemove, kKeep };
// On a failed removal: stop the walk with the error, or skip the file.
enum class OnRemoveFailure { kStop, kSkip };

int64_t UnixNanos(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Walks `dir`, asking `judge` about every partial file; counts the removals and their sizes.
StaleRemoval Walk(const std::string& dir, OnRemoveFailure on_failure,
                  const std::function<Verdict(const os::FileInfo*)>& judge) {
  StaleRemoval out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) {
    out.error = os::ErrorCodeError("walk " + dir, ec);
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // A directory named like a partial file is not removed itself, but the walk still descends
    // into it.
    if (entry.is_directory(type_ec)) continue;
    const std::string path = entry.path().string();
    if (!IsPartialFileName(entry.path().filename().string())) continue;
    // Read before the removal, as the size is needed afterwards; the judge gets null when it
    // cannot be read.
    auto info = os::StatPath(path);
    if (judge(info ? &*info : nullptr) == Verdict::kKeep) continue;
    auto removed = os::RemoveFile(path);
    // A file that vanished since it was listed, perhaps because its upload finished, is no
    // failure.
    if (!removed && !os::IsNotExist(removed.error())) {
      if (on_failure == OnRemoveFailure::kSkip) continue;
      out.error = removed.error();
      return out;
    }
    ++out.count;
    // A file without information adds to the count but not to the bytes.
    if (info) out.bytes += info->size;
  }
  // Catches a failed increment, which ends the loop by making the iterator equal to end.
  if (ec) out.error = os::ErrorCodeError("walk " + dir, ec);
  return out;
}

std::function<Verdict(const os::FileInfo*)> OlderThan(std::chrono::nanoseconds max_age,
                                                      SystemTime now) {
  // With now at 1000 s and a maximum age of 600 s the cutoff is 400 s: a file modified at 400 s
  // goes, one modified at 401 s stays.
  const int64_t cutoff = UnixNanos(now) - max_age.count();
  return [cutoff](const os::FileInfo* info) {
    if (info == nullptr) return Verdict::kKeep;
    return info->mtime_unix_nanos <= cutoff ? Verdict::kRemove : Verdict::kKeep;
  };
}

core::Result<int> CountOrError(const StaleRemoval& r) {
  // The count is dropped on an error, though the files removed before it stay removed.
  if (r.error) return core::Fail(*r.error);
  return r.count;
}

}  // namespace

bool IsPartialFileName(std::string_view name) {
  return name.ends_with(".part") || name.ends_with(".part.owner") || name.ends_with(".tmp");
}

// With no age test this would also take the files of an upload in progress, so it must run before
// uploads start.
core::Result<int> CleanupPartialShards(const std::string& dir) {
  return CountOrError(
      Walk(dir, OnRemoveFailure::kStop, [](const os::FileInfo*) { return Verdict::kRemove; }));
}

core::Result<int> CleanupStalePartialShards(const std::string& dir,
                                            std::chrono::nanoseconds max_age, SystemTime now) {
  return CountOrError(Walk(dir, OnRemoveFailure::kStop, OlderThan(max_age, now)));
}

StaleRemoval RemoveStalePartials(const std::string& dir, std::chrono::nanoseconds max_age,
                                 SystemTime now) {
  return Walk(dir, OnRemoveFailure::kSkip, OlderThan(max_age, now));
}

}  // namespace zelk::miner
