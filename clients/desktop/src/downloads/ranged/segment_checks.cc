/*
 * Computes segment roots in the background while chunks are still being written, and gives the
 * verdict at the end. ChunkWritten counts down the chunks each segment lacks and queues a segment
 * at zero; Work takes it from the queue and stores its root or read error. Nothing is compared
 * until Finish, which waits for the workers, fills the gaps and checks the roots in order. The
 * queue, counters and results are shared under mu_, and one condition variable wakes both workers
 * and Finish.
 */
#include "clients/desktop/src/downloads/ranged/segment_checks.h"

#include <algorithm>

#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/records/progress.h"

namespace zelk::desktop::downloads {

SegmentChecks::SegmentChecks(std::filesystem::path part, uint64_t file_size, uint64_t chunk_size,
                             ExpectedRoots expected, const std::set<uint64_t>& completed,
                             RootReader read_root)
    : part_(std::move(part)),
      file_size_(file_size),
      chunk_size_(chunk_size),
      expected_(std::move(expected)),
      read_root_(std::move(read_root)) {
  if (file_size_ == 0 || chunk_size_ == 0 || expected_.segment_roots.empty()) return;
  segment_size_ =
      SegmentSizeForRoots(file_size_, expected_.segment_roots.size(), expected_.segment_size);
  if (!segment_size_) return;
  const uint64_t segments = expected_.segment_roots.size();
  const uint64_t chunks = ChunkCount(file_size_, chunk_size_);
  missing_chunks_.assign(segments, 0);
  roots_.resize(segments);
  counted_.assign(chunks, false);
  for (uint64_t c = 0; c < chunks; ++c) {
    // A chunk may straddle segments and counts towards each. With chunks of 4 bytes and segments
    // of 10, chunk 2 holds bytes 8 to 11 and counts for segments 0 and 1.
    const auto [first, last] = SegmentsOf(c);
    for (uint64_t s = first; s <= last; ++s) ++missing_chunks_[s];
  }
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<uint64_t>({kSegmentCheckThreads, cores, segments});
  // Started only after the vectors have their final sizes, since the workers write into roots_.
  for (size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
  for (uint64_t c : completed) ChunkWritten(c);
}

SegmentChecks::~SegmentChecks() {
  {
    core::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& w : workers_) w.join();
}

void SegmentChecks::ChunkWritten(uint64_t index) {
  if (!segment_size_) return;
  {
    core::MutexLock lock(mu_);
    // A second count of the same chunk would queue a segment too early or wrap its counter below
    // zero.
    if (index >= counted_.size() || counted_[index]) return;
    counted_[index] = true;
    const auto [first, last] = SegmentsOf(index);
    for (uint64_t s = first; s <= last; ++s) {
      if (--missing_chunks_[s] == 0) queue_.push_back(s);
    }
  }
  // Finish may be waiting on the same variable, so waking a single thread could miss the workers.
  cv_.notify_all();
}

std::pair<uint64_t, uint64_t> SegmentChecks::SegmentsOf(uint64_t chunk) const {
  const uint64_t end = std::min(file_size_, (chunk + 1) * chunk_size_);
  return {chunk * chunk_size_ / *segment_size_, (end - 1) / *segment_size_};
}

core::Result<std::string> SegmentChecks::RootOf(uint64_t segment, SegmentScratch& scratch) const {
  return read_root_ ? read_root_(segment)
                    : SegmentRootInFile(part_, file_size_, *segment_size_, segment, scratch);
}

void SegmentChecks::Work() {
  SegmentScratch scratch;
  core::MutexLock lock(mu_);
  while (true) {
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const uint64_t segment = queue_.front();
    queue_.pop_front();
    // Raised before the lock is released, so Finish does not see an empty queue and take this
    // segment as done.
    ++busy_;
    // Reading and hashing run unlocked, so writers can go on reporting chunks.
    lock.Unlock();
    auto root = RootOf(segment, scratch);
    lock.Lock();
    roots_[segment] = std::move(root);
    --busy_;
    cv_.notify_all();
  }
}

size_t SegmentChecks::SegmentsChecked() const {
  core::MutexLock lock(mu_);
  // A stored read error counts as checked too.
  return static_cast<size_t>(std::count_if(roots_.begin(), roots_.end(),
                                           [](const auto& r) { return r.has_value(); }));
}

core::Status SegmentChecks::Finish() {
  if (!segment_size_) {
    return VerifyDownloadedFile(part_, file_size_, expected_.file_root, expected_.segment_roots,
                                expected_.segment_size);
  }
  std::vector<std::optional<core::Result<std::string>>> roots;
  {
    core::MutexLock lock(mu_);
    cv_.wait(lock.native(),
             [&]() REQUIRES(mu_) { return stop_ || (queue_.empty() && busy_ == 0); });
    roots = roots_;
  }
  // In segment order, as the whole-file check reads them: the first failure is the answer.
  SegmentScratch scratch;
  for (uint64_t s = 0; s < roots.size(); ++s) {
    if (!roots[s]) roots[s] = RootOf(s, scratch);
    // A read error kept by a worker is final here; the segment is not read again.
    if (!*roots[s]) return core::Fail(roots[s]->error());
    if (**roots[s] != expected_.segment_roots[s]) return SegmentMismatchError(s);
  }
  return FileRootCheck(expected_.file_root, expected_.segment_roots);
}

}  // namespace zelk::desktop::downloads
