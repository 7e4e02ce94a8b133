// Shard download sessions: files that the web page assembles itself and writes segment by
// segment into a part file beside a manifest, moved into place under a free name at the end.
//
// Crash safety: a segment's bytes are flushed to the disk before the manifest that records
// them is written (atomically), so after a power loss the manifest never names a segment whose
// bytes were lost. Before the file is moved into place each segment of a public file is
// checked against its segment root (the roots the start named); a segment that does not match
// leaves the manifest and is asked for again, so the session resumes it rather than finishing
// a wrong file.
//
// Locks: the table mutex and a session's mutex are never held together, nor across a file
// operation. Manifest saves of one intent id go through its RecordWriter, stamped (session,
// revision): a save built from an older state, or from a session that was cancelled or
// replaced by a later start, never replaces a newer manifest or brings a removed one back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/downloads/files/part_files.h"
#include "clients/desktop/src/downloads/files/record_writer.h"
#include "clients/desktop/src/downloads/records/progress.h"
#include "clients/desktop/src/downloads/records/session_records.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::downloads {

struct ShardSession {
  mutable core::Mutex mu;
  ShardManifest manifest GUARDED_BY(mu);
  DownloadStatus status GUARDED_BY(mu) = DownloadStatus::kRunning;
  std::string path GUARDED_BY(mu);
  std::string error GUARDED_BY(mu);
  uint64_t revision GUARDED_BY(mu) = 0;
  // Fixed at the start from the checked id: no later argument forms a path.
  std::filesystem::path manifest_path;
  std::filesystem::path part_path;
  uint64_t owner = 0;
  std::shared_ptr<RecordWriter> writer;
  // The start's segment roots, normalised, one per segment; empty when it named none (or the
  // file is private: its roots are those of the encrypted segments, not of these).
  std::vector<std::string> segment_roots;
  // Segments being written in pieces: how many of each one's first bytes are written (not yet
  // flushed or recorded). Kept in memory only: after a restart a segment begins again.
  std::map<uint64_t, uint64_t> pieces_written GUARDED_BY(mu);
};

struct ShardOptions {
  std::filesystem::path dir;
  EventSink* events = nullptr;
  RecordWriters* writers = nullptr;
  std::function<int64_t()> now_ms;
  // The data files' writes; the local file system when null.
  PartFiles* part_files = nullptr;
};

class ShardSessions {
 public:
  explicit ShardSessions(ShardOptions options);

  // {intentId, totalSegments, segmentSize, fileSize, completedSegments, startedAt}.
  core::Result<nlohmann::ordered_json> Start(const nlohmann::ordered_json& options);
  // The session's snapshot after the segment is stored. With `piece_offset` the bytes are one
  // piece of the segment, written at that offset within it: pieces come in order from offset 0
  // (a piece at 0 begins the segment again), and the one that ends the segment flushes it and
  // records it. Without, the bytes are the whole segment.
  core::Result<nlohmann::ordered_json> Write(std::string_view intent_id, uint64_t segment_index,
                                             std::string_view data_base64,
                                             std::optional<uint64_t> piece_offset = std::nullopt);
  // The same with the bytes themselves (the page's raw-body route), checked and written alike.
  core::Result<nlohmann::ordered_json> WriteBytes(std::string_view intent_id,
                                                  uint64_t segment_index, core::ByteView data,
                                                  std::optional<uint64_t> piece_offset);
  // {intentId, path, size}. A segment that does not match its root fails the finish with
  // "downloaded segment <i> does not match its segment root" (the first of them) and is
  // taken out of the session, whose snapshot then asks for it again.
  core::Result<nlohmann::ordered_json> Finish(std::string_view intent_id);
  // The cancelled session's snapshot, or nothing when there was none.
  std::optional<nlohmann::ordered_json> Cancel(std::string_view intent_id);
  std::optional<nlohmann::ordered_json> Status(std::string_view intent_id);

  static nlohmann::ordered_json Snapshot(const ShardSession& session);

 private:
  int64_t Now() const;
  std::shared_ptr<ShardSession> Find(std::string_view intent_id) EXCLUDES(table_mu_);
  void Emit(const ShardSession& session);
  core::Status Save(ShardSession& session);
  PartFiles& Parts() const;

  ShardOptions options_;
  core::Mutex table_mu_;
  std::map<std::string, std::shared_ptr<ShardSession>, std::less<>> table_ GUARDED_BY(table_mu_);
};

}  // namespace zelk::desktop::downloads
