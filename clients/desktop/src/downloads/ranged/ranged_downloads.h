// Whole-file downloads in byte ranges: the registry of download entries, the start (fresh, or
// resumed in place after a pause, or resumed from a session file left on disk), the transfer of
// the missing chunks from a retrieval node or the gateway, the completion (flush, size and root
// checks, move into place), pause, cancel, the snapshots and their "downloads:progress" events,
// and the resume of unfinished downloads at start-up.
//
// Locks, outermost first: the start lock (one start deciding at a time), an entry's run lock
// (one transfer of an entry at a time), then the registry or an entry's mutex (short sections,
// never across a request, a file operation or a wait; never both at once).
#pragma once

#include <atomic>
#include <chrono>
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
#include "clients/desktop/src/downloads/ranged/chunk_flushes.h"
#include "clients/desktop/src/downloads/ranged/download_entry.h"
#include "clients/desktop/src/downloads/ranged/retrieval.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/http/client.h"

namespace zelk::desktop::downloads {

inline constexpr uint64_t kChunkSize = 8ULL << 20;
inline constexpr size_t kChunksInFlight = 4;
inline constexpr auto kRangeTimeout = std::chrono::seconds(60);

struct RangedOptions {
  std::filesystem::path dir;  // the downloads directory
  EventSink* events = nullptr;
  http::Client* gateway = nullptr;    // default settings
  http::Client* retrieval = nullptr;  // does not follow redirects
  // In their place for a local gateway (IsLocalGateway): its network is one on this machine, and
  // the addresses of its nodes are let through as the interface lets them through. Without
  // them a local gateway is dialed through `gateway` and `retrieval` like any other.
  http::Client* local_gateway = nullptr;
  http::Client* local_retrieval = nullptr;
  RecordWriters* writers = nullptr;
  // Milliseconds since 1970; the system clock when empty.
  std::function<int64_t()> now_ms;
  // Bytes per chunk; tests use smaller ones.
  uint64_t chunk_size = kChunkSize;
  // Checks the assembled part file against the roots the page gave before it takes its final
  // name; VerifyDownloadedFile when empty. A seam for tests, which hold it to end a run late.
  std::function<core::Status(const std::filesystem::path& part, uint64_t file_size,
                             const ExpectedRoots& expected)>
      check_file;
  // The part files' writes and flushes; the local file system when null.
  PartFiles* part_files = nullptr;
};

// The bytes of the file the entry's completed chunks do not hold yet.
uint64_t BytesStillNeeded(const DownloadEntry& entry);

class RangedDownloads {
 public:
  explicit RangedDownloads(RangedOptions options);
  RangedDownloads(const RangedDownloads&) = delete;
  RangedDownloads& operator=(const RangedDownloads&) = delete;

  // Checks `options` (intentId, gatewayUrl, fileSize, fileRoot, segmentRoots, fileName, etag,
  // and optionally segmentSize) and answers the download's snapshot when the call ends: at once
  // for a download already running or completed, otherwise when the transfer has ended.
  core::Result<nlohmann::ordered_json> Start(const nlohmann::ordered_json& options);
  // The snapshot after the change, or nothing for an id that is not registered.
  std::optional<nlohmann::ordered_json> Pause(std::string_view intent_id);
  std::optional<nlohmann::ordered_json> Cancel(std::string_view intent_id);
  std::optional<nlohmann::ordered_json> Status(std::string_view intent_id);
  // Snapshots of the running and paused downloads.
  std::vector<nlohmann::ordered_json> Active();
  // Resumes the public ranged downloads on disk whose intent the gateway still reports live
  // with the same size and root; ends when every resumed transfer has ended.
  void ResumeOnStartup();
  // The resume check of one list item: starts it when the gateway confirms it.
  void LookupChainIntent(const nlohmann::ordered_json& item);
  // At the application's exit: ends the requests of the start-up checks and of the starts in
  // flight, pauses every running transfer (its session stays on disk for the next run) and
  // makes every later start stop before it transfers anything. Never waits for a transfer.
  void Close();

  nlohmann::ordered_json Snapshot(const DownloadEntry& entry) const;

 private:
  struct Run;

  int64_t Now() const;
  PartFiles& Parts() const;
  // The clients a download from `gateway_url` dials through.
  RetrievalClients ClientsFor(std::string_view gateway_url) const;
  std::shared_ptr<DownloadEntry> Find(std::string_view intent_id);
  void EmitProgress(const DownloadEntry& entry);
  void MarkFailed(DownloadEntry& entry, uint64_t generation, const std::string& message);
  // `after_crash` as RecordWriter::Save takes it.
  core::Status SaveSession(DownloadEntry& entry, AfterCrash after_crash = AfterCrash::kNewest);
  // Runs with the entry's run lock held.
  void RunTransfer(const std::shared_ptr<DownloadEntry>& entry, uint64_t generation,
                   std::shared_ptr<StopSignal> control) REQUIRES(entry->run_lock);
  // Fetches and writes one chunk, its body received into `buffer` (kept by the range thread).
  std::optional<std::string> ChunkProcedure(Run& run, const ChunkRange& range,
                                            std::vector<uint8_t>& buffer);
  // Runs on the run's flushing thread: flushes the part file, then records `chunks` (written
  // before the flush) in the session file and reports the progress; a failure fails the run.
  void RecordFlushed(Run& run, std::vector<WrittenChunk> chunks);
  void Complete(Run& run);
  bool RefreshSources(Run& run);

  // Stops `control` when Close has run (called after the control is in place).
  void StopIfClosed(const std::shared_ptr<StopSignal>& control);

  RangedOptions options_;
  // Ended by Close: the start-up checks and the gateway requests of a start derive from it.
  http::CancelToken closing_;
  std::atomic<bool> closed_{false};
  core::Mutex start_lock_;
  core::Mutex registry_mu_;
  std::map<std::string, std::shared_ptr<DownloadEntry>, std::less<>> registry_
      GUARDED_BY(registry_mu_);
};

}  // namespace zelk::desktop::downloads
