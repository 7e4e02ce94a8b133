// The root check of a ranged download's segments while the rest of the file is still arriving:
// once every chunk of a segment is written, one of the check's threads reads the segment back
// from the part file (from the page cache, just written) and checks it against its root. A
// segment's check (its parity shards encoded, every shard hashed) takes longer than its bytes
// take to arrive, so segments completed together are checked side by side, each thread holding
// one segment and its shards (kept from one segment to the next). After the last byte only the segments never checked are left, so
// the completion waits for little more than the flush.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/desktop/src/downloads/ranged/download_entry.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::downloads {

// At most this many segments are checked at once (fewer on a machine of fewer cores).
inline constexpr size_t kSegmentCheckThreads = 3;

class SegmentChecks {
 public:
  // The root of segment `index` of the part file; SegmentRootInFile when empty (tests hold it).
  using RootReader = std::function<core::Result<std::string>(uint64_t index)>;

  // `completed` holds the chunks already written by earlier runs: their segments are checked
  // from the start. Without segment roots, or when no segment size fits them, nothing is
  // checked early and Finish checks the whole file.
  SegmentChecks(std::filesystem::path part, uint64_t file_size, uint64_t chunk_size,
                ExpectedRoots expected, const std::set<uint64_t>& completed,
                RootReader read_root = {});
  SegmentChecks(const SegmentChecks&) = delete;
  SegmentChecks& operator=(const SegmentChecks&) = delete;
  // Stops the check (the segments being read finish first) and joins its threads.
  ~SegmentChecks();

  // Chunk `index` is written in full (again: counted once).
  void ChunkWritten(uint64_t index) EXCLUDES(mu_);

  // How many segments have been read back and checked so far.
  size_t SegmentsChecked() const EXCLUDES(mu_);

  // Once the whole file is written and flushed: waits for the checks under way, checks every
  // segment not yet checked and answers what VerifyDownloadedFile answers for the file.
  core::Status Finish() EXCLUDES(mu_);

 private:
  // The first and last segment chunk `chunk` overlaps.
  std::pair<uint64_t, uint64_t> SegmentsOf(uint64_t chunk) const;
  core::Result<std::string> RootOf(uint64_t segment, SegmentScratch& scratch) const;
  void Work() EXCLUDES(mu_);

  const std::filesystem::path part_;
  const uint64_t file_size_;
  const uint64_t chunk_size_;
  const ExpectedRoots expected_;
  std::optional<uint64_t> segment_size_;  // none: nothing is checked early
  const RootReader read_root_;

  mutable core::Mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> counted_ GUARDED_BY(mu_);             // per chunk
  std::vector<uint64_t> missing_chunks_ GUARDED_BY(mu_);  // per segment
  std::vector<std::optional<core::Result<std::string>>> roots_ GUARDED_BY(mu_);
  std::deque<uint64_t> queue_ GUARDED_BY(mu_);
  size_t busy_ GUARDED_BY(mu_) = 0;  // segments being read
  bool stop_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace zelk::desktop::downloads
