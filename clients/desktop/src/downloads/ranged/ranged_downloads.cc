/*
 * Turns requests from the interface into registered entries and steers their runs. Start checks
 * the request, continues a paused entry or builds one from the disk, and then runs the transfer on
 * the caller's own thread. Pause, Cancel and Close reach that run from other threads by changing
 * the entry's status under its mutex and then stopping the signal the run was given. Each resume
 * gets a new generation number and a new signal, so what an earlier run still reports can be told
 * apart.
 */
#include "clients/desktop/src/downloads/ranged/ranged_downloads.h"

#include <chrono>

#include "clients/desktop/src/downloads/files/disk_full.h"
#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/records/download_urls.h"
#include "clients/desktop/src/downloads/records/intent_id.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "clients/desktop/src/downloads/records/names.h"
#include "clients/desktop/src/downloads/records/shard_layout.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/web_url.h"

namespace zelk::desktop::downloads {
namespace {

using ordered_json = nlohmann::ordered_json;

// Wraps the header in a JSON string so that the records' lenient number reader can parse it. An
// empty result makes Start skip the size comparison.
std::optional<uint64_t> DecimalHeader(std::string_view text) {
  return U64FromValueLenient(ordered_json(std::string(text)));
}

ordered_json Texts(const std::vector<std::string>& list) {
  ordered_json a = ordered_json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

}  // namespace

RangedDownloads::RangedDownloads(RangedOptions options) : options_(std::move(options)) {}

int64_t RangedDownloads::Now() const {
  return options_.now_ms ? options_.now_ms() : NowUnixMs();
}

PartFiles& RangedDownloads::Parts() const {
  return options_.part_files != nullptr ? *options_.part_files : LocalPartFiles();
}

// The local pair is used only when both of its clients are set, so a download never mixes a local
// client with a default one. The clock captures `this`, so the result must not outlive this
// object.
RetrievalClients RangedDownloads::ClientsFor(std::string_view gateway_url) const {
  const bool local = options_.local_gateway != nullptr && options_.local_retrieval != nullptr &&
                     IsLocalGateway(gateway_url);
  return {local ? *options_.local_gateway : *options_.gateway,
          local ? *options_.local_retrieval : *options_.retrieval, [this] { return Now(); }};
}

// The caller shares ownership, so the entry stays valid after the registry lock is released, even
// when a later Start puts another entry under the same id.
std::shared_ptr<DownloadEntry> RangedDownloads::Find(std::string_view intent_id) {
  core::MutexLock lock(registry_mu_);
  auto it = registry_.find(intent_id);
  return it == registry_.end() ? nullptr : it->second;
}

// Takes the entry's mutex itself, so a caller that holds it must release it first. The counts and
// the rate are worked out from the completed chunks at each call; none of them is stored.
ordered_json RangedDownloads::Snapshot(const DownloadEntry& entry) const {
  const int64_t now = Now();
  core::MutexLock lock(entry.mu);
  const EntryState& s = entry.state;
  const ByteCounts c =
      CountCompletedBytes(s.session.file_size, s.session.chunk_size, s.session.completed);
  const Rate rate = TransferRate(now, s.run_started_at, s.bytes_at_run_start, c.bytes_done,
                                 s.session.file_size);
  // An ordered object keeps its keys as they are inserted, so the order of the assignments below
  // is the order the receiver sees.
  ordered_json j = ordered_json::object();
  j["intentId"] = s.session.intent_id;
  j["fileName"] = s.session.file_name;
  j["fileSize"] = s.session.file_size;
  j["chunkSize"] = s.session.chunk_size;
  j["totalBytes"] = c.total_bytes;
  j["bytesDone"] = c.bytes_done;
  j["percent"] = c.percent;
  j["completedChunks"] = c.completed_chunks;
  j["totalChunks"] = c.total_chunks;
  // An unknown rate or remaining time is written as null, so both keys are present in every
  // snapshot.
  j["bytesPerSecond"] = rate.bytes_per_second ? ordered_json(*rate.bytes_per_second) : ordered_json();
  j["etaSeconds"] = rate.eta_seconds ? ordered_json(*rate.eta_seconds) : ordered_json();
  j["source"] = s.source;
  j["sources"] = Texts(s.session.sources_seen);
  j["endpoints"] = Texts(s.session.endpoints_seen);
  j["startedAt"] = s.session.started_at;
  j["status"] = StatusText(s.status);
  j["path"] = s.path;
  j["error"] = s.error;
  return j;
}

void RangedDownloads::EmitProgress(const DownloadEntry& entry) {
  if (options_.events != nullptr) {
    options_.events->EmitOrdered("downloads:progress", Snapshot(entry));
  }
}

// Changes the entry only if the reporting run is still the current one and still running. If run 0
// was paused and resumed as run 1, a late failure from run 0 carries generation 0 and does not
// mark run 1 as failed. The progress event goes out in either case.
void RangedDownloads::MarkFailed(DownloadEntry& entry, uint64_t generation,
                                 const std::string& message) {
  const int64_t now = Now();
  {
    core::MutexLock lock(entry.mu);
    EntryState& s = entry.state;
    if (s.generation == generation && s.status == DownloadStatus::kRunning) {
      s.status = DownloadStatus::kError;
      s.error = message;
      s.session.updated_at = now;
    }
  }
  EmitProgress(entry);
}

core::Status RangedDownloads::SaveSession(DownloadEntry& entry, AfterCrash after_crash) {
  ordered_json record;
  RecordStamp stamp;
  {
    // The record and its revision are copied in one locked section so the stamp belongs to exactly
    // this content; the write itself happens after the mutex is released.
    core::MutexLock lock(entry.mu);
    record = SessionToJson(entry.state.session);
    stamp = {entry.owner, entry.state.revision};
  }
  return entry.writer->Save(stamp, record, after_crash);
}

// Up to the start lock only `options` is read, so a request refused there leaves neither a file
// nor an entry behind.
core::Result<ordered_json> RangedDownloads::Start(const ordered_json& options) {
  // 1-4: the request.
  const ordered_json& id_value = MemberOrNull(options, "intentId");
  if (!id_value.is_string() || !ValidIntentId(id_value.get_ref<const std::string&>())) {
    return core::Fail(std::string(kInvalidIntentId));
  }
  const std::string intent_id = id_value.get<std::string>();
  const ordered_json& gateway_value = MemberOrNull(options, "gatewayUrl");
  std::optional<encoding::WebUrl> gateway;
  if (gateway_value.is_string()) gateway = encoding::ParseWebUrl(gateway_value.get_ref<const std::string&>());
  if (!gateway) return core::Fail("invalid gateway url");
  if (!IsHttpScheme(*gateway)) return core::Fail("gateway must be http(s)");
  std::string base = gateway->Serialize();
  // A bare host serialises with a trailing slash; one is dropped before the base is used for
  // requests and stored in the session.
  if (base.ends_with("/")) base.pop_back();
  auto file_size = U64FromJson(options, "fileSize");
  // A size of zero passes; a missing one is refused just like one above the limit.
  if (!file_size || *file_size > kMaxSafeInteger) return core::Fail("invalid file size");
  RETURN_IF_ERROR(VerifyManifestFileRoot(MemberOrNull(options, "fileRoot"),
                                         MemberOrNull(options, "segmentRoots")));
  ExpectedRoots expected;
  expected.file_root = NormalizeRoot(TextMember(options, "fileRoot"));
  expected.segment_roots = SegmentRootsFromJson(MemberOrNull(options, "segmentRoots"));
  expected.segment_size = U64FromJson(options, "segmentSize");

  // 5-6: an entry already registered.
  core::MutexLock start(start_lock_);
  // The start lock is held from this lookup until the entry is registered or resumed, so two
  // starts of one id cannot both build an entry.
  if (auto entry = Find(intent_id)) {
    core::MutexLock lock(entry->mu);
    EntryState& s = entry->state;
    // Answered as it stands. A failed or cancelled entry, or a completed one without a path, falls
    // through and is built again from what is on disk.
    if (s.status == DownloadStatus::kRunning ||
        (s.status == DownloadStatus::kCompleted && !s.path.empty())) {
      lock.Unlock();
      return Snapshot(*entry);
    }
    if (s.status == DownloadStatus::kPaused) {
      const int64_t now = Now();
      s.status = DownloadStatus::kRunning;
      s.cancel_mark = false;
      s.source.clear();
      s.session.updated_at = now;
      s.run_started_at = now;
      // The baseline for the rate: with 3 full chunks of 8 MiB already held it is 25165824 bytes,
      // which lets the rate leave out what earlier runs fetched.
      s.bytes_at_run_start =
          CountCompletedBytes(s.session.file_size, s.session.chunk_size, s.session.completed)
              .bytes_done;
      // The paused run may still be winding down with its old signal, which has been stopped. The
      // new run therefore gets its own signal and number.
      ++s.generation;
      s.control = std::make_shared<StopSignal>();
      const uint64_t generation = s.generation;
      auto control = s.control;
      lock.Unlock();
      entry->abort = false;
      StopIfClosed(control);
      EmitProgress(*entry);
      // Released before the wait for the run lock, which the paused run may still hold, so that
      // other downloads can start meanwhile.
      start.Unlock();
      core::MutexLock run(entry->run_lock);
      RunTransfer(entry, generation, control);
      run.Unlock();
      return Snapshot(*entry);
    }
  }

  // 7-8.
  const std::filesystem::path& dir = options_.dir;
  RETURN_IF_ERROR(CreateDownloadDir(dir));
  const std::string file_name = SanitizeFileName(TextMember(options, "fileName"), intent_id + ".bin");
  const std::string file_root = TextMember(options, "fileRoot");
  std::string etag = TextMember(options, "etag");

  // 9: the gateway's view of the file.
  {
    http::Request head;
    head.method = "HEAD";
    head.url = GatewayDownloadUrl(base, intent_id);
    head.header.Set("accept", "application/octet-stream");
    // This request is only a cross-check: if it fails or answers 400 or above, the start goes on.
    // Only a readable length that differs from the requested size refuses the download.
    auto resp = ClientsFor(base).gateway.Do(head, closing_.WithTimeout(kRangeTimeout));
    if (resp && resp->status < 400) {
      // The page's etag takes precedence; the gateway's only fills an empty one.
      if (etag.empty() && resp->header.Has("etag")) {
        const std::string value = resp->header.Get("etag");
        if (VisibleHeaderText(value)) etag = StripWeakEtag(value);
      }
      if (resp->header.Has("content-length")) {
        if (auto length = DecimalHeader(resp->header.Get("content-length"));
            length && *length != *file_size) {
          return core::Fail("download size " + std::to_string(*length) +
                            " does not match chain size " + std::to_string(*file_size));
        }
      }
    }
  }

  // 10-14: a new record, or the one on disk when it describes this download.
  const std::filesystem::path session_path = SessionJsonPath(dir, intent_id);
  const std::filesystem::path part_path = DownloadPartPath(dir, intent_id);
  const int64_t now = Now();
  DownloadSession session;
  session.intent_id = intent_id;
  session.file_name = file_name;
  session.file_size = *file_size;
  session.file_root = file_root;
  session.etag = etag;
  session.chunk_size = options_.chunk_size;
  session.temp_path = part_path.string();
  session.gateway_url = base;
  session.updated_at = now;
  const uint64_t chunks = ChunkCount(*file_size, options_.chunk_size);
  auto writer = options_.writers->For(session_path);
  const uint64_t owner = options_.writers->NextOwner();
  auto stored = ReadSessionFile(session_path);
  bool resumed = false;  // the files on disk are this download's
  if (stored) {
    const std::string stored_root = TextMember(*stored, "fileRoot");
    const std::string stored_etag = TextMember(*stored, "etag");
    // File size and chunk size must be equal, because a completed index only means an offset for
    // one chunk size: index 3 begins at 24 MiB with 8 MiB chunks but at 12 MiB with 4 MiB ones.
    // Root and etag count against a match only when both sides have one.
    const bool matches =
        stored->is_object() && TextMember(*stored, "intentId") == intent_id &&
        U64FromJson(*stored, "fileSize") == *file_size &&
        U64FromJson(*stored, "chunkSize") == options_.chunk_size &&
        (stored_root.empty() || file_root.empty() || stored_root == file_root) &&
        (stored_etag.empty() || etag.empty() || stored_etag == etag);
    if (matches) {
      resumed = true;
      session.completed = CompletedIndicesFromJson(*stored, chunks);
      session.sources_seen = SourcesFromJson(MemberOrNull(*stored, "sourcesSeen"));
      session.endpoints_seen = StringListFromJson(MemberOrNull(*stored, "endpointsSeen"));
      session.started_at = StartedAtFromJson(*stored).value_or(0);
    } else {
      // The number passed is this entry's own, not one past it as in Cancel, because its first
      // save is still to come.
      writer->RetireAndRemove(owner, {session_path, part_path});
    }
  } else if (PathExists(part_path)) {
    // Without a session record nothing tells which chunks this part file holds, so it is not
    // reused.
    writer->RetireAndRemove(owner, {part_path});
  }

  // 15-16.
  if (auto ensured = EnsurePartFile(part_path); !ensured) {
    return core::Fail("cannot open download temp file: " + ensured.error().Text());
  }
  auto entry = std::make_shared<DownloadEntry>();
  entry->writer = writer;
  entry->owner = owner;
  {
    // Nobody else sees the entry yet; the lock is what the state's readers take.
    core::MutexLock lock(entry->mu);
    EntryState& s = entry->state;
    s.session = std::move(session);
    s.run_started_at = now;
    s.bytes_at_run_start =
        CountCompletedBytes(s.session.file_size, s.session.chunk_size, s.session.completed)
            .bytes_done;
    s.expected = std::move(expected);
  }
  // Saved before it is registered, so a start that cannot record itself leaves the registry as it
  // was.
  if (auto saved = SaveSession(*entry); !saved) {
    // A fresh download that could not record itself leaves no file behind (a full disk would
    // otherwise keep its empty part file, which no list offers to remove).
    if (!resumed) writer->RetireAndRemove(owner + 1, {part_path});
    return core::Fail(WithSpaceNeeded(saved.error(), dir, BytesStillNeeded(*entry)));
  }
  {
    core::MutexLock lock(registry_mu_);
    // Replaces a failed or cancelled entry of the same id, if there is one.
    registry_[intent_id] = entry;
  }
  EmitProgress(*entry);
  std::shared_ptr<StopSignal> control;
  {
    core::MutexLock lock(entry->mu);
    control = entry->state.control;
  }
  StopIfClosed(control);

  // 17.
  start.Unlock();
  core::MutexLock run(entry->run_lock);
  // 0 is the generation a new entry starts with.
  RunTransfer(entry, 0, control);
  run.Unlock();
  return Snapshot(*entry);
}

// Returns without waiting for the run to end. An entry that is not running is left unchanged and
// only its snapshot is returned.
std::optional<ordered_json> RangedDownloads::Pause(std::string_view intent_id) {
  auto entry = Find(intent_id);
  if (!entry) return std::nullopt;
  const int64_t now = Now();
  std::shared_ptr<StopSignal> control;
  {
    core::MutexLock lock(entry->mu);
    if (entry->state.status == DownloadStatus::kRunning) {
      entry->state.status = DownloadStatus::kPaused;
      entry->state.session.updated_at = now;
      control = entry->state.control;
    }
  }
  if (control) control->Stop();
  return Snapshot(*entry);
}

std::optional<ordered_json> RangedDownloads::Cancel(std::string_view intent_id) {
  auto entry = Find(intent_id);
  if (!entry) return std::nullopt;
  std::shared_ptr<StopSignal> control;
  {
    core::MutexLock lock(entry->mu);
    // Set whatever the status is, and before the stop, so the mark is already in place when the
    // run notices its signal.
    entry->state.cancel_mark = true;
    if (entry->state.status == DownloadStatus::kRunning) entry->state.status = DownloadStatus::kPaused;
    control = entry->state.control;
  }
  control->Stop();
  // Waits until the stopped run has let go, so the files are not deleted while it is still using
  // them.
  core::MutexLock run(entry->run_lock);
  // Later saves of this entry, had any been left, are refused before the files go.
  entry->writer->RetireAndRemove(entry->owner + 1, {SessionJsonPath(options_.dir, intent_id),
                                                    DownloadPartPath(options_.dir, intent_id)});
  {
    core::MutexLock lock(entry->mu);
    // Set only once the removal has been carried out. The entry stays registered, so Status still
    // answers for it and a later Start builds a new one.
    entry->state.status = DownloadStatus::kCancelled;
    entry->state.source.clear();
    entry->state.session.updated_at = Now();
  }
  EmitProgress(*entry);
  return Snapshot(*entry);
}

void RangedDownloads::StopIfClosed(const std::shared_ptr<StopSignal>& control) {
  // Close sets the flag before it walks the registry, and a start registers its entry and
  // sets its control before it reads the flag: one of the two stops every run.
  if (closed_.load()) control->Stop();
}

void RangedDownloads::Close() {
  closed_.store(true);
  // Ends a gateway check that a start is waiting on, since its token derives from this one.
  closing_.Cancel();
  std::vector<std::shared_ptr<DownloadEntry>> entries;
  {
    core::MutexLock lock(registry_mu_);
    // The pointers are copied out first so that the registry mutex is not held while an entry's
    // mutex is taken.
    for (auto& [id, e] : registry_) entries.push_back(e);
  }
  const int64_t now = Now();
  for (auto& entry : entries) {
    std::shared_ptr<StopSignal> control;
    {
      core::MutexLock lock(entry->mu);
      // Completed and failed entries keep their status, though their signals are stopped too.
      if (entry->state.status == DownloadStatus::kRunning) {
        entry->state.status = DownloadStatus::kPaused;
        entry->state.session.updated_at = now;
      }
      control = entry->state.control;
    }
    if (control) control->Stop();
  }
}

std::optional<ordered_json> RangedDownloads::Status(std::string_view intent_id) {
  auto entry = Find(intent_id);
  if (!entry) return std::nullopt;
  return Snapshot(*entry);
}

// Lists the entries in the order of their ids, as the map holds them. The status is read before
// Snapshot takes the mutex again, so a download that ends in between is returned with its newer
// status.
std::vector<ordered_json> RangedDownloads::Active() {
  std::vector<std::shared_ptr<DownloadEntry>> entries;
  {
    core::MutexLock lock(registry_mu_);
    for (auto& [id, e] : registry_) entries.push_back(e);
  }
  std::vector<ordered_json> out;
  for (auto& e : entries) {
    DownloadStatus status;
    {
      core::MutexLock lock(e->mu);
      status = e->state.status;
    }
    if (status == DownloadStatus::kRunning || status == DownloadStatus::kPaused) {
      out.push_back(Snapshot(*e));
    }
  }
  return out;
}

}  // namespace zelk::desktop::downloads
