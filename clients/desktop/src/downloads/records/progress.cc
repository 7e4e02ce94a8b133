/*
 * Computes chunk layout, completed bytes, percent and speed from plain numbers, with no state kept
 * between calls. CountCompletedBytes takes its chunk total from ChunkCount and its percent from
 * PercentOf. Completed sets may hold indices beyond the file; these add nothing to the sums.
 */
#include "clients/desktop/src/downloads/records/progress.h"

#include <algorithm>
#include <cmath>

namespace zelk::desktop::downloads {

std::string_view StatusText(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::kRunning: return "running";
    case DownloadStatus::kPaused: return "paused";
    case DownloadStatus::kCompleted: return "completed";
    case DownloadStatus::kCancelled: return "cancelled";
    case DownloadStatus::kError: return "error";
  }
  // Reached when the value matches no enumerator, as a cast from a stored number can produce.
  return "error";
}

std::vector<ChunkRange> ChunkRanges(uint64_t file_size, uint64_t chunk_size) {
  std::vector<ChunkRange> out;
  if (chunk_size == 0) return out;
  // The limit on `i` keeps `i * chunk_size` from overflowing when the file size is close to
  // UINT64_MAX.
  for (uint64_t i = 0; i <= UINT64_MAX / chunk_size; ++i) {
    const uint64_t start = i * chunk_size;
    if (start >= file_size) break;
    // Compares the remaining lengths so that the end is added up only when it fits. A file of 10
    // with chunks of 4 gives 0-3, 4-7 and 8-9: at start 8, 3 > 1 picks file_size - 1.
    const uint64_t end = chunk_size - 1 > file_size - 1 - start ? file_size - 1 : start + chunk_size - 1;
    out.push_back({i, start, end});
  }
  return out;
}

uint64_t ChunkCount(uint64_t file_size, uint64_t chunk_size) {
  if (file_size == 0 || chunk_size == 0) return 0;
  // Rounds up without the sum file_size + chunk_size, which could overflow: 10 and 4 give 9 / 4 +
  // 1 = 3.
  return (file_size - 1) / chunk_size + 1;
}

uint64_t PercentOf(uint64_t done, uint64_t total) {
  if (total == 0) return 100;
  // 128 bits, because `done * 100` can exceed 64 bits.
  const unsigned __int128 p = static_cast<unsigned __int128>(done) * 100 / total;
  return p > 100 ? 100 : static_cast<uint64_t>(p);
}

ByteCounts CountCompletedBytes(uint64_t file_size, uint64_t chunk_size,
                               const std::set<uint64_t>& completed) {
  ByteCounts c;
  c.total_bytes = file_size;
  c.total_chunks = ChunkCount(file_size, chunk_size);
  for (uint64_t index : completed) {
    // Also skips every index when either size is 0, so `file_size - 1` below can't wrap.
    if (index >= c.total_chunks) continue;
    const uint64_t start = index * chunk_size;
    const uint64_t end = std::min(file_size - 1, start + (chunk_size - 1));
    c.bytes_done += end - start + 1;
    ++c.completed_chunks;
  }
  c.percent = PercentOf(c.bytes_done, file_size);
  return c;
}

uint64_t ShardBytesDone(uint64_t file_size, uint64_t segment_size,
                        const std::set<uint64_t>& completed) {
  uint64_t done = 0;
  for (uint64_t index : completed) {
    if (segment_size == 0) break;
    // Skips an index whose offset would overflow and could wrap back into the file.
    if (index != 0 && segment_size > UINT64_MAX / index) continue;
    const uint64_t offset = index * segment_size;
    // The last segment may be short: for a file of 10 and segments of 4, index 2 starts at 8 and
    // adds 2.
    if (offset < file_size) done += std::min(file_size - offset, segment_size);
  }
  return done;
}

Rate TransferRate(int64_t now_ms, int64_t run_start_ms, uint64_t bytes_at_run_start,
                  uint64_t bytes_done, uint64_t file_size) {
  Rate r;
  if (run_start_ms <= 0) return r;
  const double elapsed = static_cast<double>(now_ms - run_start_ms) / 1000.0;
  // Covers a run with no elapsed time and a clock set back, so the division below has a positive
  // divisor.
  if (!(elapsed > 0) || !std::isfinite(elapsed)) return r;
  const uint64_t run_bytes = bytes_done > bytes_at_run_start ? bytes_done - bytes_at_run_start : 0;
  const double rate = static_cast<double>(run_bytes) / elapsed;
  // With no new bytes the rate is 0, and the remaining time would divide by it.
  if (!(rate > 0)) return r;
  r.bytes_per_second = rate;
  const uint64_t missing = file_size > bytes_done ? file_size - bytes_done : 0;
  const double eta = std::ceil(static_cast<double>(missing) / rate);
  // The limit as a double is 2^64, and casting a value that large is undefined, hence the cap. At
  // 250 bytes per second, 1100 missing bytes take 4.4 seconds, rounded up to 5.
  r.eta_seconds = eta >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(eta);
  return r;
}

}  // namespace zelk::desktop::downloads
