// The arithmetic of download progress: status names, chunk ranges, bytes done, percent, rate
// and remaining time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zelk::desktop::downloads {

// Stored as a number, written as text.
enum class DownloadStatus : uint8_t { kRunning = 0, kPaused = 1, kCompleted = 2, kCancelled = 3, kError = 4 };
std::string_view StatusText(DownloadStatus status);

struct ChunkRange {
  uint64_t index;
  uint64_t start;
  uint64_t end;  // inclusive
};

// For i = 0, 1, ... while i * chunk < file: [i * chunk, min(file - 1, i * chunk + chunk - 1)];
// none when the chunk size is 0.
std::vector<ChunkRange> ChunkRanges(uint64_t file_size, uint64_t chunk_size);
// ceil(file / chunk), 0 when either is 0.
uint64_t ChunkCount(uint64_t file_size, uint64_t chunk_size);

struct ByteCounts {
  uint64_t bytes_done = 0;
  uint64_t total_bytes = 0;
  uint64_t percent = 0;
  uint64_t completed_chunks = 0;
  uint64_t total_chunks = 0;
};

// floor(done * 100 / total), at most 100; 100 for a total of 0.
uint64_t PercentOf(uint64_t done, uint64_t total);
// Of a ranged download: the lengths of the completed chunks.
ByteCounts CountCompletedBytes(uint64_t file_size, uint64_t chunk_size,
                               const std::set<uint64_t>& completed);
// Of a shard session: the plain lengths of the completed segments.
uint64_t ShardBytesDone(uint64_t file_size, uint64_t segment_size,
                        const std::set<uint64_t>& completed);

struct Rate {
  std::optional<double> bytes_per_second;
  std::optional<uint64_t> eta_seconds;
};

// The rate of the current run (started at run_start_ms with bytes_at_run_start done) and the
// time left at it; both absent before any byte of the run or without a run start.
Rate TransferRate(int64_t now_ms, int64_t run_start_ms, uint64_t bytes_at_run_start,
                  uint64_t bytes_done, uint64_t file_size);

}  // namespace zelk::desktop::downloads
