// The transfer of one run of a ranged download: the missing chunks, four at a time, each from
// the current retrieval source first and the gateway after it, written at their offsets into
// the part file, flushed and recorded in the session file (ChunkFlushes); then the completion.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "clients/desktop/src/downloads/files/disk_full.h"
#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/ranged/chunk_flushes.h"
#include "clients/desktop/src/downloads/ranged/range_body.h"
#include "clients/desktop/src/downloads/ranged/ranged_downloads.h"
#include "clients/desktop/src/downloads/ranged/segment_checks.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/records/download_urls.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "platform/core/retry.h"

namespace zelk::desktop::downloads {
namespace {

using ordered_json = nlohmann::ordered_json;

enum class Kind { kRetrieval, kGateway };

// What one attempt gave.
struct Attempt {
  enum Outcome { kGood, kStop, kRetry, kFatal } outcome = kRetry;
  std::string error;
};

// "bytes <start>-<end>/<total>" naming exactly [start, end]; the total must be a number.
bool ContentRangeMatches(std::string_view value, uint64_t start, uint64_t end) {
  if (!VisibleHeaderText(value)) return false;
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  if (!value.starts_with("bytes ")) return false;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  auto s = ParseDecimalU64(value.substr(0, dash));
  auto e = ParseDecimalU64(value.substr(dash + 1, slash - dash - 1));
  auto total = ParseDecimalU64(value.substr(slash + 1));
  return s && e && total && *s == start && *e == end;
}

bool RetrievalRefusal(int status) {
  switch (status) {
    case 301: case 302: case 303: case 307: case 308: case 401: case 403: case 404: case 410:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint64_t BytesStillNeeded(const DownloadEntry& entry) {
  core::MutexLock lock(entry.mu);
  const DownloadSession& s = entry.state.session;
  return s.file_size - CountCompletedBytes(s.file_size, s.chunk_size, s.completed).bytes_done;
}

struct RangedDownloads::Run {
  std::shared_ptr<DownloadEntry> entry;
  uint64_t generation = 0;
  std::shared_ptr<StopSignal> control;
  std::string intent_id;
  std::string base;
  std::filesystem::path part_path;
  core::Mutex failures_mu;
  // In the order the chunks ended.
  std::vector<std::string> failures GUARDED_BY(failures_mu);
  // The root checks of the segments already written; none when a test holds the check.
  std::unique_ptr<SegmentChecks> checks;
  // The flushes and records of the chunks written; ended before the run looks at its outcome.
  std::unique_ptr<ChunkFlushes> flushes;

  void Fail(std::string message) {
    entry->abort = true;
    core::MutexLock lock(failures_mu);
    failures.push_back(std::move(message));
  }

  bool Halted() const { return control->Stopped() || entry->abort.load(); }
};

bool RangedDownloads::RefreshSources(Run& run) {
  if (run.entry->sources_refreshed.exchange(true)) return false;
  auto source = FetchRetrievalSources(ClientsFor(run.base), run.base, run.intent_id);
  if (!source) return false;
  {
    core::MutexLock lock(run.entry->source_mu);
    run.entry->current_source = std::move(source);
  }
  run.entry->retrieval_disabled = false;
  return true;
}

void RangedDownloads::RunTransfer(const std::shared_ptr<DownloadEntry>& entry,
                                  uint64_t generation, std::shared_ptr<StopSignal> control) {
  Run run;
  run.entry = entry;
  run.generation = generation;
  run.control = std::move(control);
  std::vector<ChunkRange> pending;
  {
    core::MutexLock lock(entry->mu);
    const DownloadSession& s = entry->state.session;
    for (const ChunkRange& r : ChunkRanges(s.file_size, s.chunk_size)) {
      if (!s.completed.contains(r.index)) pending.push_back(r);
    }
    run.intent_id = s.intent_id;
    run.base = s.gateway_url;
    run.part_path = s.temp_path;
    if (!options_.check_file) {
      run.checks = std::make_unique<SegmentChecks>(s.temp_path, s.file_size, s.chunk_size,
                                                   entry->state.expected, s.completed);
    }
  }
  entry->retrieval_disabled = false;
  entry->sources_refreshed = false;
  {
    auto source = pending.empty() ? std::nullopt
                                  : FetchRetrievalSources(ClientsFor(run.base), run.base, run.intent_id);
    core::MutexLock lock(entry->source_mu);
    entry->current_source = std::move(source);
  }
  if (run.control->Stopped()) {
    EmitProgress(*entry);
    return;
  }

  run.flushes = std::make_unique<ChunkFlushes>(
      [this, &run](std::vector<WrittenChunk> chunks) { RecordFlushed(run, std::move(chunks)); },
      kChunksInFlight);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    std::vector<uint8_t> body;  // each chunk's bytes in turn, in the same memory
    for (size_t i = next++; i < pending.size(); i = next++) {
      if (auto failure = ChunkProcedure(run, pending[i], body)) {
        core::MutexLock lock(run.failures_mu);
        run.failures.push_back(std::move(*failure));
      }
    }
  };
  {
    std::vector<std::thread> workers;
    for (size_t w = 0; w < std::min(kChunksInFlight, pending.size()); ++w) workers.emplace_back(worker);
    for (auto& t : workers) t.join();
  }
  // Every chunk written is flushed and recorded, even after a stop: its bytes are here.
  run.flushes.reset();

  if (run.control->Stopped()) {
    EmitProgress(*entry);
    return;
  }
  std::optional<std::string> first_failure;
  {
    core::MutexLock lock(run.failures_mu);
    if (!run.failures.empty()) first_failure = run.failures.front();
  }
  if (first_failure) {
    MarkFailed(*entry, generation, *first_failure);
    return;
  }
  bool later_run = false;
  bool whole = false;
  {
    core::MutexLock lock(entry->mu);
    const DownloadSession& s = entry->state.session;
    later_run = entry->state.generation != generation;
    whole = s.completed.size() == ChunkCount(s.file_size, s.chunk_size);
  }
  if (later_run) {
    // A resumed run owns the entry now.
    EmitProgress(*entry);
    return;
  }
  if (!whole) {
    MarkFailed(*entry, generation, "download incomplete");
    return;
  }
  Complete(run);
}

std::optional<std::string> RangedDownloads::ChunkProcedure(Run& run, const ChunkRange& range,
                                                           std::vector<uint8_t>& buffer) {
  DownloadEntry& entry = *run.entry;
  const uint64_t expected = range.end - range.start + 1;
  std::vector<Kind> sources;
  {
    core::MutexLock lock(entry.source_mu);
    if (entry.current_source) sources.push_back(Kind::kRetrieval);
  }
  sources.push_back(Kind::kGateway);
  std::string last_error;
  // The gateway is asked up to three times, 250 ms and then 500 ms apart; a wait ends early when
  // the download stops or aborts. A retrieval source is asked once, and again after each
  // refresh of the sources.
  core::Retrier gateway_retry(
      {.backoff = {.initial = std::chrono::milliseconds(250),
                   .growth = core::Backoff::Growth::kLinear,
                   .cap = std::chrono::seconds(2)},
       .max_attempts = 3},
      {.sleep = [&](std::chrono::nanoseconds wait) -> core::Status {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
          if (run.control->WaitFor(std::chrono::milliseconds(25)) || entry.abort) {
            return core::Fail("download stopped");
          }
        }
        return {};
      }});

  for (Kind kind : sources) {
    if (kind == Kind::kRetrieval && entry.retrieval_disabled) continue;
    while (true) {
      if (run.Halted()) return std::nullopt;
      std::string url;
      if (kind == Kind::kRetrieval) {
        std::optional<RetrievalSource> source;
        {
          core::MutexLock lock(entry.source_mu);
          source = entry.current_source;
        }
        if (!source) {
          entry.retrieval_disabled = true;
          break;
        }
        if (source->expires_at_ms && Now() >= *source->expires_at_ms - kExpiryMarginMs &&
            !entry.sources_refreshed) {
          if (RefreshSources(run)) continue;
          entry.retrieval_disabled = true;
          break;
        }
        url = source->url;
      } else {
        url = GatewayDownloadUrl(run.base, run.intent_id);
      }

      http::Request req;
      req.url = url;
      req.header.Set("range", "bytes=" + std::to_string(range.start) + "-" + std::to_string(range.end));
      req.header.Set("accept", "application/octet-stream");
      // One byte past the chunk tells a longer body from a whole one.
      RangeBody body(buffer, static_cast<size_t>(expected) + 1);
      req.sink = &body;
      const RetrievalClients clients = ClientsFor(run.base);
      http::Client& client = kind == Kind::kGateway ? clients.gateway : clients.retrieval;
      auto resp = body.Reply(client.Do(req, run.control->Token().WithTimeout(kRangeTimeout)));
      if (run.control->Stopped()) return std::nullopt;

      Attempt a;
      const bool gateway = kind == Kind::kGateway;
      if (!resp) {
        a.error = std::string(gateway ? "download range failed: " : "retrieval range failed: ") +
                  resp.error().Text();
      } else if (resp->status == 200) {
        a.error = "gateway did not honour the Range request (no resumable download)";
        a.outcome = gateway ? Attempt::kFatal : Attempt::kRetry;
      } else if (resp->status == 206) {
        const bool has = resp->header.Has("content-range");
        if (!has || !ContentRangeMatches(resp->header.Get("content-range"), range.start, range.end)) {
          a.error = "download range mismatch";
          a.outcome = gateway ? Attempt::kFatal : Attempt::kRetry;
        } else if (body.Bytes().size() != expected) {
          a.error = "download range length " + std::to_string(body.Bytes().size()) +
                    ", expected " + std::to_string(expected);
        } else {
          a.outcome = Attempt::kGood;
        }
      } else {
        const int s = resp->status;
        a.error = "download range returned HTTP " + std::to_string(s);
        if (!gateway && RetrievalRefusal(s)) entry.retrieval_disabled = true;
        if (gateway && s >= 400 && s <= 499 && s != 408 && s != 425 && s != 429) {
          a.outcome = Attempt::kFatal;
        }
      }
      if (a.outcome == Attempt::kGood && run.Halted()) return std::nullopt;

      if (a.outcome == Attempt::kFatal) {
        entry.abort = true;
        return a.error;
      }
      if (a.outcome == Attempt::kGood) {
        {
          core::MutexLock lock(entry.mu);
          if (entry.state.session.completed.contains(range.index)) return std::nullopt;
        }
        auto written = Parts().WriteAt(run.part_path, range.start, body.Bytes());
        // A write the disk refuses ends the run: the other chunks would meet the same disk.
        if (!written) {
          entry.abort = true;
          return WithSpaceNeeded(written.error(), options_.dir, BytesStillNeeded(entry)).Text();
        }
        // The checks read the segment back from the page cache; the chunk is recorded only
        // once a flush has taken its bytes to the disk: a session file naming a chunk that a
        // power loss took would make the next run skip it, and that run's root check would
        // then throw the whole download away.
        if (run.checks) run.checks->ChunkWritten(range.index);
        run.flushes->Written({.index = range.index, .from_gateway = gateway, .url = url});
        return std::nullopt;
      }

      // A retryable failure.
      last_error = a.error;
      if (gateway) {
        if (gateway_retry.Next(core::Error::New(a.error))) continue;
        if (gateway_retry.End() == core::RetryEnd::kWait) return std::nullopt;
        break;
      }
      if (RefreshSources(run)) {
        last_error.clear();
        continue;
      }
      entry.retrieval_disabled = true;
      break;
    }
  }
  entry.abort = true;
  return last_error.empty() ? std::string("download range failed") : last_error;
}

void RangedDownloads::RecordFlushed(Run& run, std::vector<WrittenChunk> chunks) {
  DownloadEntry& entry = *run.entry;
  if (auto synced = Parts().Sync(run.part_path); !synced) {
    const core::Error flush = core::Error::WrapText(
        "cannot flush download temp file: " + synced.error().Text(), synced.error());
    run.Fail(WithSpaceNeeded(flush, options_.dir, BytesStillNeeded(entry)).Text());
    return;
  }
  std::vector<std::optional<std::string>> endpoints;
  for (const WrittenChunk& chunk : chunks) endpoints.push_back(NormalizeGatewayUrl(chunk.url));
  {
    core::MutexLock lock(entry.mu);
    EntryState& s = entry.state;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const std::string label = chunks[i].from_gateway ? "gateway" : "retrieval";
      s.session.completed.insert(chunks[i].index);
      s.source = label;
      auto& seen = s.session.sources_seen;
      if (std::find(seen.begin(), seen.end(), label) == seen.end()) seen.push_back(label);
      auto& eps = s.session.endpoints_seen;
      if (endpoints[i] && std::find(eps.begin(), eps.end(), *endpoints[i]) == eps.end()) {
        eps.push_back(*endpoints[i]);
      }
    }
    if (s.session.started_at == 0) s.session.started_at = Now();
    s.session.updated_at = Now();
    ++s.revision;
  }
  // The session file flushed, its folder not: a crash may bring back the session this one
  // replaced, which names fewer chunks, all on the disk too (the part file only gains chunks),
  // so each flush costs the disk one flush of the session file instead of two.
  if (auto saved = SaveSession(entry, AfterCrash::kNewestOrEarlier); !saved) {
    run.Fail(WithSpaceNeeded(saved.error(), options_.dir, BytesStillNeeded(entry)).Text());
    return;
  }
  // One report per stored chunk, as when each had its own save.
  for (size_t i = 0; i < chunks.size(); ++i) EmitProgress(entry);
}

void RangedDownloads::Complete(Run& run) {
  DownloadEntry& entry = *run.entry;
  uint64_t file_size;
  std::string file_name;
  ExpectedRoots expected;
  {
    core::MutexLock lock(entry.mu);
    file_size = entry.state.session.file_size;
    file_name = entry.state.session.file_name;
    expected = entry.state.expected;
  }
  if (auto synced = Parts().Sync(run.part_path); !synced) {
    MarkFailed(entry, run.generation, "cannot flush download temp file: " + synced.error().Text());
    return;
  }
  const uint64_t size = FileSizeOrZero(run.part_path);
  if (size != file_size) {
    MarkFailed(entry, run.generation,
               "downloaded " + std::to_string(size) + " bytes, expected " + std::to_string(file_size));
    return;
  }
  // The size alone says nothing of the bytes: a gateway that serves another file of this size
  // would complete it. The stored roots decide before the file takes its final name; bytes
  // that fail them are dropped with the session, so a later start fetches them anew.
  const core::Status verified = run.checks ? run.checks->Finish()
                                            : options_.check_file(run.part_path, file_size, expected);
  if (!verified) {
    // Only the run that owns the download drops its files: once it is paused or resumed in
    // place, the files are the next run's, which checks them again before it finishes.
    bool owns = false;
    {
      core::MutexLock lock(entry.mu);
      owns = entry.state.generation == run.generation &&
             entry.state.status == DownloadStatus::kRunning;
    }
    if (owns) {
      entry.writer->RetireAndRemove(entry.owner + 1,
                                    {SessionJsonPath(options_.dir, run.intent_id), run.part_path});
    }
    MarkFailed(entry, run.generation, verified.error().Text());
    return;
  }
  // A run paused (and perhaps resumed) during its check no longer owns the download: it moves
  // nothing, and the run that owns it now checks the file again and moves it once.
  {
    core::MutexLock lock(entry.mu);
    if (entry.state.generation != run.generation ||
        entry.state.status != DownloadStatus::kRunning) {
      return;
    }
  }
  auto final_path = MoveIntoUniquePath(run.part_path, options_.dir, file_name);
  if (!final_path) {
    MarkFailed(entry, run.generation, final_path.error().Text());
    return;
  }
  entry.writer->RetireAndRemove(entry.owner + 1, {SessionJsonPath(options_.dir, run.intent_id)});
  // Once moved, the download is complete whatever happened to it meanwhile (a pause or a
  // resume that landed after the check above): a later run finds it completed and moves
  // nothing.
  {
    core::MutexLock lock(entry.mu);
    entry.state.status = DownloadStatus::kCompleted;
    entry.state.path = final_path->string();
    entry.state.session.updated_at = Now();
  }
  EmitProgress(entry);
}

}  // namespace zelk::desktop::downloads
