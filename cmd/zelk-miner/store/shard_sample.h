// The sampled digest a shard's check record carries (shard_check.h): the SHA-256 of a fixed set
// of windows of the file, read again before the record is trusted, so that bytes changed below
// the file's metadata (a flipped bit, a write that left its times as they were) undo the record
// whenever they fall into a window, at the cost of reading the windows instead of the shard.
//
//   windows(size) := [0, size)                                   when size <= 64 * 4096
//                  | for i in 0..63: [o_i, o_i + 4096),
//                    o_i = floor(i * (size - 4096) / 63)         otherwise
//   sample(bytes) := lower-case hex of SHA-256(window_0 || window_1 || ... || window_63)
//
// So a shard up to 256 KiB is sampled whole, and every larger one in 64 windows spread from its
// first byte to its last.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/os/file.h"

namespace zelk::miner {

inline constexpr size_t kShardSampleWindows = 64;
inline constexpr size_t kShardSampleWindowBytes = 4096;

// The windows of a file of `size` bytes: (offset, length) pairs in order.
std::vector<std::pair<uint64_t, size_t>> ShardSampleWindows(uint64_t size);

// The sample of bytes held in memory.
std::string ShardSampleOf(core::ByteView bytes);
// The sample of the first `size` bytes of an open file; an error when it cannot read them all.
core::Result<std::string> ShardSampleOfFile(const os::File& file, uint64_t size);

}  // namespace zelk::miner
