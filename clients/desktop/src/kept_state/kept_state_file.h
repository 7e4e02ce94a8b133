// What the page keeps on the native side besides the webview's local storage: one document
// (the page's own JSON text, opaque here, its secrets sealed by the page before it comes) in
// the file "kept-state" of the application's data folder, with the generation before it kept
// as "kept-state.previous".
//
// File grammar:
//   file   := header "\n" body
//   header := "zelk-kept-state 1 " saved-at " " sha256-hex(body)
//   saved-at := decimal Unix seconds of the write
//   body   := the document, at most kMaxKeptDocument bytes
//
// A write flushes a temporary file, moves the current file to ".previous", renames the
// temporary file over the current one and flushes the folder: after a crash the newest complete
// generation is either name. A file that does not check out (no header, a wrong digest, cut
// short) is never written over and never deleted: it is renamed aside as
// "<name>.unreadable-<yyyymmddThhmmssZ>" and the generation before it is read instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/os/file_system.h"

namespace zelk::desktop::kept_state {

inline constexpr size_t kMaxKeptDocument = size_t{32} << 20;
inline constexpr std::string_view kKeptStateFile = "kept-state";
inline constexpr std::string_view kPreviousFile = "kept-state.previous";

struct KeptDocument {
  std::string body;
  // "current" or "previous": the file the document came from.
  std::string generation;
  int64_t saved_at_unix = 0;
};

// A name for a file put aside at `now` (Unix seconds): "<path>.unreadable-<UTC stamp>", with
// "-2", "-3", ... added while that name is taken.
std::filesystem::path AsideName(const std::filesystem::path& path, int64_t now);

class KeptStateFile {
 public:
  // The files live in `dir`, which exists; `fs` outlives the object.
  KeptStateFile(std::filesystem::path dir, os::FileSystem& fs);

  // Replaces the document; refused for a body over kMaxKeptDocument. On failure the files on
  // disk hold the last document written before (as current or as previous).
  core::Status Write(std::string_view body, int64_t now_unix);

  // The newest generation that checks out, or nothing when neither does (or none was ever
  // written). Files that do not check out are renamed aside; their new paths are added to
  // `set_aside`.
  std::optional<KeptDocument> Read(int64_t now_unix, std::vector<std::string>& set_aside);
  // The same document, read without putting anything aside (a look at start that leaves the
  // files as they are for Read).
  std::optional<KeptDocument> Peek() const;

  std::filesystem::path CurrentPath() const;
  std::filesystem::path PreviousPath() const;

 private:
  enum class Check { kMissing, kGood, kDamaged };
  Check Load(const std::filesystem::path& path, KeptDocument& out) const;

  std::filesystem::path dir_;
  os::FileSystem* fs_;
  std::mutex mu_;  // one write or read at a time
};

// The file's whole text for `body` saved at `now_unix`.
std::string EncodeKeptState(std::string_view body, int64_t now_unix);
// The body and time of a file's text, or nothing when it does not check out.
std::optional<KeptDocument> DecodeKeptState(std::string_view text);

}  // namespace zelk::desktop::kept_state
