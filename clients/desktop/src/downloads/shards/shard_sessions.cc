/*
 * Runs downloads whose segments arrive from the page one by one and are put into a single part
 * file. Start checks the request and creates or resumes a session, Write and WriteBytes store
 * segments, and Finish checks the assembled file and moves it to its final name; Cancel deletes it
 * instead. The table of sessions has its own lock, and each session's changing fields have
 * another. Disk writes go through the session's writer, which uses the owner number to turn away
 * sessions that were replaced or ended.
 */
#include "clients/desktop/src/downloads/shards/shard_sessions.h"

#include <chrono>

#include "clients/desktop/src/downloads/files/disk_full.h"
#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/records/intent_id.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "clients/desktop/src/downloads/records/names.h"
#include "clients/desktop/src/downloads/records/shard_layout.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::downloads {
namespace {

using ordered_json = nlohmann::ordered_json;

}  // namespace

ShardSessions::ShardSessions(ShardOptions options) : options_(std::move(options)) {}

// Part files can be replaced through the options; otherwise the local ones are used. Creating and
// moving the file do not go through here.
PartFiles& ShardSessions::Parts() const {
  return options_.part_files != nullptr ? *options_.part_files : LocalPartFiles();
}

int64_t ShardSessions::Now() const {
  return options_.now_ms ? options_.now_ms() : NowUnixMs();
}

// The shared pointer keeps the session alive after the table lock is released, even if another
// call removes or replaces the entry meanwhile.
std::shared_ptr<ShardSession> ShardSessions::Find(std::string_view intent_id) {
  // An id of another form never names a session: nothing built from it reaches a path.
  if (!ValidIntentId(intent_id)) return nullptr;
  core::MutexLock lock(table_mu_);
  auto it = table_.find(intent_id);
  return it == table_.end() ? nullptr : it->second;
}

// Takes session.mu itself, so callers leave their own locked block before calling it. The fields
// are read under one lock and agree with each other.
ordered_json ShardSessions::Snapshot(const ShardSession& session) {
  core::MutexLock lock(session.mu);
  const ShardManifest& m = session.manifest;
  // Derived from the completed indices on each call, so pieces of an unfinished segment do not
  // show as progress.
  const uint64_t done = ShardBytesDone(m.file_size, m.segment_size, m.completed);
  ordered_json j = ordered_json::object();
  j["intentId"] = m.intent_id;
  j["fileName"] = m.file_name;
  j["fileSize"] = m.file_size;
  j["totalBytes"] = m.file_size;
  j["bytesDone"] = done;
  j["percent"] = PercentOf(done, m.file_size);
  j["completedChunks"] = m.completed.size();
  j["totalChunks"] = m.total_segments;
  j["completedSegments"] = m.completed.size();
  j["totalSegments"] = m.total_segments;
  j["segmentSize"] = m.segment_size;
  // No rate is measured for these sessions, so both members are present but null.
  j["bytesPerSecond"] = nullptr;
  j["etaSeconds"] = nullptr;
  j["source"] = "shards";
  j["sources"] = ordered_json::array({"shards"});
  j["endpoints"] = ordered_json::array();
  j["startedAt"] = m.started_at;
  j["visibility"] = m.visibility;
  j["status"] = StatusText(session.status);
  j["path"] = session.path;
  j["error"] = session.error;
  return j;
}

// Does nothing without an event sink. The snapshot locks the session, so this too is called with
// session.mu free.
void ShardSessions::Emit(const ShardSession& session) {
  if (options_.events != nullptr) {
    options_.events->EmitOrdered("downloads:shardProgress", Snapshot(session));
  }
}

// Copies the manifest and its stamp under one lock so that the revision belongs to exactly this
// content, then writes to disk with the lock released.
core::Status ShardSessions::Save(ShardSession& session) {
  ordered_json record;
  RecordStamp stamp;
  {
    core::MutexLock lock(session.mu);
    record = ManifestToJson(session.manifest);
    stamp = {session.owner, session.revision};
  }
  return session.writer->Save(stamp, record);
}

// Validates the whole request before anything on disk is touched, then claims the writer, prepares
// the part file, and only then makes the session visible in the table and saves its first
// manifest.
core::Result<ordered_json> ShardSessions::Start(const ordered_json& options) {
  const ordered_json& id_value = MemberOrNull(options, "intentId");
  // The id becomes part of the manifest and part paths below, so it is checked first.
  if (!id_value.is_string() || !ValidIntentId(id_value.get_ref<const std::string&>())) {
    return core::Fail(std::string(kInvalidIntentId));
  }
  const std::string intent_id = id_value.get<std::string>();
  auto file_size = U64FromJson(options, "fileSize");
  if (!file_size) return core::Fail("invalid file size");
  auto segment_size = U64FromJson(options, "segmentSize");
  // Checked before totalSegments is read, so a bad segment size is reported ahead of a bad count.
  // A missing or mistyped value gets the same message as one out of range.
  if (!segment_size || *segment_size < 1 || *segment_size > kMaxSegmentSize) {
    return core::Fail("invalid segment size");
  }
  auto total = U64FromJson(options, "totalSegments");
  if (!total || *total < 1 || *total > kMaxSegmentCount) return core::Fail("invalid segment count");
  // The ranges already hold here, so what can still fail is the match between the count and the
  // file size.
  RETURN_IF_ERROR(ValidateShardLayout(*file_size, *segment_size, *total));
  RETURN_IF_ERROR(VerifyManifestFileRoot(MemberOrNull(options, "fileRoot"),
                                         MemberOrNull(options, "segmentRoots")));
  const std::string file_name = SanitizeFileName(TextMember(options, "fileName"), intent_id + ".bin");
  const std::string file_root = TextMember(options, "fileRoot");
  // Any value other than "private", including a missing one, means public.
  const std::string visibility = TextMember(options, "visibility") == "private" ? "private" : "public";
  RETURN_IF_ERROR(CreateDownloadDir(options_.dir));

  const std::filesystem::path manifest_path = ShardsManifestPath(options_.dir, intent_id);
  const std::filesystem::path part_path = ShardsPartPath(options_.dir, intent_id);
  const int64_t now = Now();
  auto session = std::make_shared<ShardSession>();
  session->manifest_path = manifest_path;
  session->part_path = part_path;
  session->writer = options_.writers->For(manifest_path);
  // A number of its own lets the writer tell this session's writes from those of another session
  // with the same manifest path.
  session->owner = options_.writers->NextOwner();
  // Filled here and moved into the session before anyone else can see it.
  ShardManifest m;
  m.intent_id = intent_id;
  m.file_name = file_name;
  m.file_size = *file_size;
  m.file_root = file_root;
  m.segment_size = *segment_size;
  m.total_segments = *total;
  m.visibility = visibility;
  m.started_at = now;
  m.updated_at = now;
  if (visibility == "public") {
    session->segment_roots = SegmentRootsFromJson(MemberOrNull(options, "segmentRoots"));
    // Roots are matched to segments by position. A list of another length, for example after empty
    // entries were dropped, cannot be matched and is cleared, and Finish then skips the
    // comparison.
    if (session->segment_roots.size() != *total) session->segment_roots.clear();
  }

  auto stored = ReadSessionFile(manifest_path);
  // Stored indices describe the same bytes only if id, sizes, count and file root are all
  // unchanged. File name and visibility are not compared, so a resumed session takes them from the
  // new request.
  const bool resumes = stored && stored->is_object() &&
                       MemberOrNull(*stored, "intentId").is_string() &&
                       TextMember(*stored, "intentId") == intent_id &&
                       U64FromJson(*stored, "fileSize") == *file_size &&
                       U64FromJson(*stored, "segmentSize") == *segment_size &&
                       U64FromJson(*stored, "totalSegments") == *total &&
                       TextMember(*stored, "fileRoot") == file_root;
  if (resumes) {
    // Indices at or above the count are dropped, which Finish relies on when it compares the
    // number of completed segments with the total.
    m.completed = CompletedIndicesFromJson(*stored, *total);
    // The first start time survives a resume; a missing, zero or negative one leaves the current
    // time in place.
    if (auto started = StartedAtFromJson(*stored); started && *started >= 1) m.started_at = *started;
    // Writes of an earlier session of this id are refused from here on.
    session->writer->RetireAndRemove(session->owner, {});
  } else {
    // A different layout makes the old bytes useless, so the old manifest and part file go before
    // a new part file is made.
    session->writer->RetireAndRemove(session->owner, {manifest_path, part_path});
  }
  if (auto ensured = EnsurePartFile(part_path); !ensured) {
    return core::Fail("cannot open shard temp file: " + ensured.error().Text());
  }
  {
    core::MutexLock lock(session->mu);
    session->manifest = std::move(m);
  }
  {
    // Replaces an earlier session of this id. A call that still holds the old one keeps a valid
    // object, but its writes are refused by the writer.
    core::MutexLock lock(table_mu_);
    table_[intent_id] = session;
  }
  RETURN_IF_ERROR(Save(*session));
  Emit(*session);
  ordered_json result = ordered_json::object();
  {
    const ShardSession& held = *session;
    core::MutexLock lock(held.mu);
    const ShardManifest& m = held.manifest;
    result["intentId"] = m.intent_id;
    result["totalSegments"] = m.total_segments;
    result["segmentSize"] = m.segment_size;
    result["fileSize"] = m.file_size;
    result["completedSegments"] = IndicesJson(m.completed);
    result["startedAt"] = m.started_at;
  }
  return result;
}

// Decodes the text and hands over to WriteBytes; bad base64 is refused before the session is
// looked up.
core::Result<ordered_json> ShardSessions::Write(std::string_view intent_id, uint64_t segment_index,
                                                std::string_view data_base64,
                                                std::optional<uint64_t> piece_offset) {
  auto data = core::Base64DecodeStrict(data_base64);
  if (!data) return core::Fail("shard segment is not base64");
  return WriteBytes(intent_id, segment_index, *data, piece_offset);
}

// Without piece_offset, data must be the whole segment. With it, a segment arrives in consecutive
// pieces and counts as completed when one reaches its end. The state is checked under the lock,
// the bytes are written without it, and the result is recorded under it again.
core::Result<ordered_json> ShardSessions::WriteBytes(std::string_view intent_id,
                                                     uint64_t segment_index, core::ByteView data,
                                                     std::optional<uint64_t> piece_offset) {
  auto session = Find(intent_id);
  if (!session) return core::Fail("no shard session");
  const uint64_t at = piece_offset.value_or(0);
  uint64_t offset = 0, expected = 0, still_needed = 0;
  bool already = false;
  {
    const ShardSession& held = *session;
    core::MutexLock lock(held.mu);
    const ShardManifest& m = held.manifest;
    // Taken before the write, for the message given when the disk is full.
    still_needed = m.file_size - ShardBytesDone(m.file_size, m.segment_size, m.completed);
    if (held.status != DownloadStatus::kRunning) return core::Fail("shard session is not writable");
    if (segment_index >= m.total_segments) return core::Fail("segment index out of range");
    // A segment already stored is left as it is: nothing is written, saved or emitted.
    already = m.completed.contains(segment_index);
    // The division needs a segment size of at least 1, which Start has ensured.
    offset = segment_index > UINT64_MAX / m.segment_size ? UINT64_MAX : segment_index * m.segment_size;
    expected = SegmentLength(m.file_size, m.segment_size, segment_index);
    // A piece at 0 is accepted at any time and starts the segment over. Another piece must begin
    // where the last one ended: after 0 to 4 MiB, the next offset is 4 MiB.
    if (!already && piece_offset && at != 0) {
      auto written = held.pieces_written.find(segment_index);
      const uint64_t have = written == held.pieces_written.end() ? 0 : written->second;
      if (at != have) {
        return core::Fail("segment " + std::to_string(segment_index) + " piece at " +
                          std::to_string(at) + ", expected one at " + std::to_string(have));
      }
    }
  }
  // Waits until the lock above is released, because Snapshot takes it again.
  if (already) return Snapshot(*session);
  if (!piece_offset && data.size() != expected) {
    return core::Fail("segment " + std::to_string(segment_index) + " is " +
                      std::to_string(data.size()) + " bytes, expected " + std::to_string(expected));
  }
  // Testing at > expected first keeps the subtraction from wrapping. In a segment of 10 bytes, 3
  // bytes at 8 fail because 3 > 2.
  if (piece_offset && (at > expected || data.size() > expected - at)) {
    return core::Fail("segment " + std::to_string(segment_index) + " piece at " +
                      std::to_string(at) + " of " + std::to_string(data.size()) +
                      " bytes runs past its " + std::to_string(expected));
  }
  const bool ends_segment = at + data.size() == expected;
  {
    const std::filesystem::path& part = session->part_path;
    // Flushed before the manifest records it: a manifest that outlives a power loss never
    // names a segment whose bytes did not.
    // A disk out of space says how much the download still needs.
    if (auto written = session->writer->WriteData(
            session->owner,
            [&]() -> core::Status {
              RETURN_IF_ERROR(Parts().WriteAt(part, offset + at, data));
              // Earlier pieces need no flush of their own, as no manifest names them yet; the
              // flush after the last piece covers the file.
              if (!ends_segment) return {};
              if (auto synced = Parts().Sync(part); !synced) {
                return core::Fail(core::Error::WrapText(
                    "cannot flush download temp file: " + synced.error().Text(), synced.error()));
              }
              return {};
            },
            core::Error::New("shard session is not writable"));
        !written) {
      // What reached the disk is unknown after a failure, so the count is forgotten and the
      // segment must begin again at 0.
      if (piece_offset) {
        core::MutexLock lock(session->mu);
        session->pieces_written.erase(segment_index);
      }
      return core::Fail(WithSpaceNeeded(written.error(), options_.dir, still_needed));
    }
  }
  if (!ends_segment) {
    {
      core::MutexLock lock(session->mu);
      // Kept in memory and not in the manifest, so a session resumed by Start begins a partly
      // written segment again from 0.
      session->pieces_written[segment_index] = at + data.size();
    }
    return Snapshot(*session);
  }
  {
    // The index and the higher revision change under one lock, so Save cannot pair the new content
    // with the old stamp.
    core::MutexLock lock(session->mu);
    session->pieces_written.erase(segment_index);
    session->manifest.completed.insert(segment_index);
    session->manifest.updated_at = Now();
    ++session->revision;
  }
  if (auto saved = Save(*session); !saved) {
    // The segment's bytes are already on disk, so they are taken off what is still needed. They
    // were part of still_needed, so the difference cannot go below 0.
    return core::Fail(WithSpaceNeeded(saved.error(), options_.dir, still_needed - expected));
  }
  Emit(*session);
  return Snapshot(*session);
}

// Flushes and checks the part file, moves it to a free name, and then removes the manifest and the
// table entry. An error before the move succeeds leaves the session in the table.
core::Result<ordered_json> ShardSessions::Finish(std::string_view intent_id) {
  auto session = Find(intent_id);
  if (!session) return core::Fail("no shard session");
  uint64_t file_size;
  uint64_t segment_size;
  std::string file_name;
  {
    core::MutexLock lock(session->mu);
    // Comparing the counts is enough, because completed is a set of distinct indices below the
    // total.
    if (session->manifest.completed.size() != session->manifest.total_segments) {
      return core::Fail("shard session is incomplete");
    }
    file_size = session->manifest.file_size;
    segment_size = session->manifest.segment_size;
    file_name = session->manifest.file_name;
  }
  // Read without the lock: the path is set in Start before the session is shared and is not
  // changed afterwards.
  const std::filesystem::path& part = session->part_path;
  if (auto synced = Parts().Sync(part); !synced) {
    return core::Fail("cannot flush shard temp file: " + synced.error().Text());
  }
  const uint64_t size = FileSizeOrZero(part);
  if (size != file_size) {
    return core::Fail("assembled " + std::to_string(size) + " bytes, expected " +
                      std::to_string(file_size));
  }
  // Empty for a private file or when the page gave no usable list; the size check above still
  // applies.
  if (!session->segment_roots.empty()) {
    ASSIGN_OR_RETURN(std::vector<uint64_t> bad,
                     SegmentsNotMatching(part, file_size, segment_size, session->segment_roots));
    if (!bad.empty()) {
      // Asked for again: the page's next run writes them anew (a Write of a segment the
      // session holds is skipped, so they must leave it first).
      {
        core::MutexLock lock(session->mu);
        // Just the segments that failed leave the set, so the next run does not repeat the good
        // ones.
        for (uint64_t i : bad) session->manifest.completed.erase(i);
        session->manifest.updated_at = Now();
        ++session->revision;
      }
      // Saved before the error is returned, so a resume from disk asks for these segments again
      // too.
      RETURN_IF_ERROR(Save(*session));
      Emit(*session);
      // The message names the first bad segment, though each one in the list was taken out.
      return core::Fail("downloaded segment " + std::to_string(bad.front()) +
                        " does not match its segment root");
    }
  }
  // The manifest is removed after the move, so a failed move does not lose the record of what was
  // downloaded.
  ASSIGN_OR_RETURN(std::filesystem::path final_path,
                   MoveIntoUniquePath(part, options_.dir, file_name));
  // One above the session's own number, so that its own late writes are refused too; Start passes
  // the plain number to keep its session writable. The part file is not listed because it has been
  // moved.
  session->writer->RetireAndRemove(session->owner + 1, {session->manifest_path});
  {
    core::MutexLock lock(session->mu);
    // The session may still be held by another call, which then sees that it is no longer running.
    session->status = DownloadStatus::kCompleted;
    session->path = final_path.string();
    session->manifest.updated_at = Now();
  }
  {
    core::MutexLock lock(table_mu_);
    auto it = table_.find(intent_id);
    // Start may have put a newer session under this id meanwhile, and that one must stay.
    if (it != table_.end() && it->second == session) table_.erase(it);
  }
  ordered_json result = ordered_json::object();
  result["intentId"] = std::string(intent_id);
  result["path"] = final_path.string();
  result["size"] = size;
  return result;
}

// Ends the session and deletes its manifest and part file. An id without a session gives nullopt
// and is not an error.
std::optional<ordered_json> ShardSessions::Cancel(std::string_view intent_id) {
  auto session = Find(intent_id);
  if (!session) return std::nullopt;
  {
    core::MutexLock lock(session->mu);
    // Set before the files are removed, so a WriteBytes call that checks the status from here on
    // is refused.
    session->status = DownloadStatus::kCancelled;
    session->manifest.updated_at = Now();
  }
  session->writer->RetireAndRemove(session->owner + 1, {session->manifest_path, session->part_path});
  {
    core::MutexLock lock(table_mu_);
    auto it = table_.find(intent_id);
    if (it != table_.end() && it->second == session) table_.erase(it);
  }
  // The session has left the table, but the local pointer still holds it, so the event and the
  // result both report it as cancelled.
  Emit(*session);
  return Snapshot(*session);
}

// A finished or cancelled session has left the table, so asking for it gives nullopt, as for an
// unknown id.
std::optional<ordered_json> ShardSessions::Status(std::string_view intent_id) {
  auto session = Find(intent_id);
  if (!session) return std::nullopt;
  return Snapshot(*session);
}

}  // namespace zelk::desktop::downloads
