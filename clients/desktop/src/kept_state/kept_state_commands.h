// The commands of the kept state (both on the command pool: a write waits for the disk):
//   state_keep {document}   writes the page's document to the kept state file; null, or the
//                           write's error ("kept state too large: ...", the file system's)
//   state_kept {unreadable} the kept document at start, and what this start put aside:
//                           {"document": text or null, "generation": "current", "previous"
//                           or null, "savedAtUnix", "setAside": [paths]}. `unreadable` (text
//                           or null) is what the page's own storage held and could not read:
//                           it is written to a file of its own beside the kept state, named
//                           "page-state.unreadable-<stamp>", never left to be overwritten.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/kept_state/kept_state_file.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::kept_state {

class KeptState {
 public:
  // The kept state in `data_dir`, whose webview keeps its data in `data_dir`/webview.
  explicit KeptState(std::filesystem::path data_dir,
                     os::FileSystem& fs = os::LocalFileSystem());

  // Before the webview opens its storage: puts aside the local storage databases that cannot
  // be read (webview_storage_check.h).
  void CheckWebviewStorage();

  KeptStateFile& File() { return file_; }
  // Before the window opens: the start's one read of the kept document; the appearance it
  // names (kept_appearance.h). The page's first state_kept is answered with the document read
  // here, when it was the current generation and nothing was kept since, instead of reading
  // the file (up to 32 MiB, its digest checked) again while the page waits for its first frame.
  std::optional<std::string> ReadAtStart();
  // The document ReadAtStart read, once; nothing after a write or when it was not the current
  // generation (a damaged current file is then put aside by the read that follows).
  std::optional<KeptDocument> TakeStartDocument();
  void DropStartDocument();
  // What this start put aside so far (databases, kept files, the page's unreadable text).
  std::vector<std::string> SetAside() const;
  void NoteSetAside(std::string path);
  const std::filesystem::path& DataDir() const { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  KeptStateFile file_;
  mutable core::Mutex mu_;
  std::vector<std::string> set_aside_ GUARDED_BY(mu_);
  std::optional<KeptDocument> start_document_ GUARDED_BY(mu_);
};

std::vector<Command> KeptStateCommands(std::shared_ptr<KeptState> state);

}  // namespace zelk::desktop::kept_state
