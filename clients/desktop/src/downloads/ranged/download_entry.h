// One registered ranged download, shared by the registry, its transfer and the commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/downloads/files/record_writer.h"
#include "clients/desktop/src/downloads/ranged/retrieval.h"
#include "clients/desktop/src/downloads/ranged/stop_signal.h"
#include "clients/desktop/src/downloads/records/progress.h"
#include "clients/desktop/src/downloads/records/session_records.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::downloads {

// What the completion checks the file's bytes against: the page's segment roots, the file
// root and, when the page named it, the segment size.
struct ExpectedRoots {
  std::string file_root;                   // normalised, or empty
  std::vector<std::string> segment_roots;  // normalised, possibly empty
  std::optional<uint64_t> segment_size;
};

struct EntryState {
  DownloadSession session;
  DownloadStatus status = DownloadStatus::kRunning;
  bool cancel_mark = false;
  std::string error;
  std::string path;
  std::string source;  // "gateway", "retrieval" or empty
  int64_t run_started_at = 0;
  uint64_t bytes_at_run_start = 0;
  uint64_t generation = 0;
  // Raised at every change of the session record; stamps its saves.
  uint64_t revision = 0;
  std::shared_ptr<StopSignal> control = std::make_shared<StopSignal>();
  ExpectedRoots expected;
};

struct DownloadEntry {
  // Short sections only: no request, file operation or wait happens under it.
  mutable core::Mutex mu;
  EntryState state GUARDED_BY(mu);
  // Held by a transfer for its whole run, and by a cancel while it deletes the files.
  core::Mutex run_lock;
  std::atomic<bool> abort{false};
  std::atomic<bool> retrieval_disabled{false};
  std::atomic<bool> sources_refreshed{false};
  core::Mutex source_mu;
  std::optional<RetrievalSource> current_source GUARDED_BY(source_mu);
  // The session file's writer and this entry's owner number for it.
  std::shared_ptr<RecordWriter> writer;
  uint64_t owner = 0;
};

}  // namespace zelk::desktop::downloads
