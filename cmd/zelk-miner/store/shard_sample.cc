/*
 * Digests a choice of byte ranges that depends on the size alone. Bytes in memory and an open file
 * of the same size therefore feed the same ranges to SHA-256 in the same order, which is what
 * makes a sample taken before writing comparable with one read back later.
 */
#include "cmd/zelk-miner/store/shard_sample.h"

#include "platform/core/hex.h"
#include "platform/core/sha256_stream.h"

namespace zelk::miner {

std::vector<std::pair<uint64_t, size_t>> ShardSampleWindows(uint64_t size) {
  std::vector<std::pair<uint64_t, size_t>> out;
  // For size 0 this is one window of no bytes, so the sample is the digest of nothing.
  if (size <= kShardSampleWindows * kShardSampleWindowBytes) {
    out.emplace_back(0, static_cast<size_t>(size));
    return out;
  }
  // The last window starts at 63 * span / 63 = size - 4096 and so ends on the last byte. For
  // 262145 bytes span is 258049: window 1 starts at 4096 and window 63 at 258049.
  const uint64_t span = size - kShardSampleWindowBytes;
  out.reserve(kShardSampleWindows);
  for (uint64_t i = 0; i < kShardSampleWindows; ++i) {
    // i * span stays far below 2^64 for any file a store holds (span < 2^57).
    out.emplace_back(i * span / (kShardSampleWindows - 1), kShardSampleWindowBytes);
  }
  return out;
}

namespace {

std::string HexOf(core::Sha256Stream& hash) {
  const core::Sha256Digest digest = hash.Finish();
  return core::HexEncode(core::ByteView(digest.data(), digest.size()));
}

}  // namespace

std::string ShardSampleOf(core::ByteView bytes) {
  core::Sha256Stream hash;
  for (const auto& [offset, length] : ShardSampleWindows(bytes.size())) {
    hash.Update(bytes.subspan(static_cast<size_t>(offset), length));
  }
  return HexOf(hash);
}

core::Result<std::string> ShardSampleOfFile(const os::File& file, uint64_t size) {
  core::Sha256Stream hash;
  std::vector<uint8_t> buf;
  for (const auto& [offset, length] : ShardSampleWindows(size)) {
    buf.resize(length);
    auto n = file.ReadInto(offset, std::span<uint8_t>(buf.data(), buf.size()));
    if (!n) return core::Fail(n.error());
    // Going on would hash what the buffer held before, such as the end of the previous window.
    if (*n != length) return core::Fail("shard sample: the file is shorter than recorded");
    hash.Update(core::ByteView(buf.data(), buf.size()));
  }
  return HexOf(hash);
}

}  // namespace zelk::miner
