/*
 * Computes Merkle roots of a downloaded file's segments and compares them with the expected ones.
 * A segment is erasure-coded into shards, the shards are hashed, and the root over those hashes is
 * written as hex text. ForEachSegmentRoot walks the file in order for the whole-file checks, while
 * SegmentRootInFile handles one segment for callers that check them separately. When the segment
 * size is not settled, SegmentSizeForRoots derives it from the number of roots, and
 * VerifyDownloadedFile tries candidate sizes if it has only a file root.
 */
#include "clients/desktop/src/downloads/ranged/segment_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/records/shard_layout.h"
#include "clients/desktop/src/segments/strip_hashes.h"
#include "erasure/code.h"
#include "erasure/segment.h"
#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::desktop::downloads {
namespace {

const erasure::Code& SegmentCode() {
  // Built on first use and then shared; C++ runs this initialisation once even when several
  // threads arrive together.
  static const erasure::Code code = *erasure::Code::New(core::kDataShards, core::kParityShards);
  return code;
}

// Rounds up without adding to file_size, which could overflow: 10 bytes in segments of 4 give 9 /
// 4 + 1 = 3, and 8 bytes give 2. An empty file counts as one segment. For other files segment_size
// must not be 0.
uint64_t SegmentCount(uint64_t file_size, uint64_t segment_size) {
  return file_size == 0 ? 1 : (file_size - 1) / segment_size + 1;
}

// Reads `into.size()` bytes at `offset` of the open file into `into`.
core::Status ReadAt(int fd, uint64_t offset, std::span<uint8_t> into) {
  size_t got = 0;
  while (got < into.size()) {
    // pread may return fewer bytes than asked for, hence the loop. It leaves the descriptor's file
    // position alone.
    const ssize_t n =
        ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail("cannot read download temp file: " + SystemErrorText(errno));
    // The file is shorter than expected; without this test the loop would never end.
    if (n == 0) return core::Fail("cannot read download temp file: unexpected end of file");
    got += static_cast<size_t>(n);
  }
  return {};
}

// Reads `length` bytes at `offset` of the open file into `buf`.
core::Status ReadAt(int fd, uint64_t offset, uint64_t length, std::vector<uint8_t>& buf) {
  // Shrinking for a short last segment keeps the capacity, so one buffer serves the whole walk.
  buf.resize(length);
  return ReadAt(fd, offset, std::span(buf));
}

// Owns the descriptor, so it is closed on every return path; a copy would close it twice.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

core::Result<int> OpenForReading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Fail("cannot read download temp file: " + SystemErrorText(errno));
  return fd;
}

// The segment's root, its shards encoded into `shards` (their earlier contents reused).
core::Result<std::string> RootOfShards(std::span<const uint8_t> segment,
                                       erasure::SegmentShards& shards) {
  RETURN_IF_ERROR(erasure::EncodeSegmentShards(SegmentCode(), segment, shards));
  std::vector<storage::Hash> hashes;
  hashes.reserve(shards.Count());
  // Hashes are gathered in shard order, on which the Merkle root depends.
  for (size_t i = 0; i < shards.Count(); ++i) hashes.push_back(storage::ShardHash(shards.Shard(i)));
  const storage::Hash root = storage::MerkleRoot(hashes);
  return core::HexEncode(core::ByteView(root.data(), root.size()));
}

// The root of the `length` (> 0) bytes at `offset` of the open file as one segment, strip by
// strip.
core::Result<std::string> RootInStrips(int fd, uint64_t offset, uint64_t length,
                                       SegmentScratch& scratch) {
  // Offsets given to the callback count from the start of the segment and are shifted to file
  // positions here. The result has to equal that of RootOfShards, because both are compared with
  // the same expected roots.
  ASSIGN_OR_RETURN(const segments::ShardHashes hashes,
                   segments::SegmentShardHashes(
                       length,
                       [&](uint64_t at, std::span<uint8_t> into) { return ReadAt(fd, offset + at, into); },
                       scratch.strip));
  const storage::Hash root = storage::MerkleRoot(hashes);
  return core::HexEncode(core::ByteView(root.data(), root.size()));
}

// Reads the file segment by segment and gives each segment's root to `each` (index, root);
// `each` returns false to stop early.
template <typename Each>
core::Status ForEachSegmentRoot(const std::filesystem::path& path, uint64_t file_size,
                                uint64_t segment_size, Each each) {
  ASSIGN_OR_RETURN(const int fd, OpenForReading(path));
  Closer closer{fd};
  SegmentScratch scratch;
  const uint64_t count = SegmentCount(file_size, segment_size);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t offset = i * segment_size;
    // The last segment may be short: 10 bytes in segments of 4 are read as 4, 4 and 2.
    RETURN_IF_ERROR(
        ReadAt(fd, offset, std::min(segment_size, file_size - offset), scratch.segment));
    ASSIGN_OR_RETURN(std::string root, RootOfShards(scratch.segment, scratch.shards));
    // Stopping early still returns success, so a caller that stops must record the reason itself.
    if (!each(i, root)) break;
  }
  return {};
}

core::Result<bool> FileRootMatches(const std::filesystem::path& path, uint64_t file_size,
                                   uint64_t segment_size, const std::string& file_root) {
  std::vector<std::string> roots;
  // Takes every root before deciding, so each size tried costs a full read of the file.
  RETURN_IF_ERROR(ForEachSegmentRoot(path, file_size, segment_size, [&](uint64_t, const std::string& r) {
    roots.push_back(r);
    return true;
  }));
  return MerkleRootOfTexts(std::move(roots)) == file_root;
}

}  // namespace

core::Result<std::string> SegmentRootOf(std::span<const uint8_t> segment) {
  erasure::SegmentShards shards;
  return RootOfShards(segment, shards);
}

core::Result<std::string> SegmentRootInFile(const std::filesystem::path& path, uint64_t file_size,
                                           uint64_t segment_size, uint64_t index) {
  SegmentScratch scratch;
  return SegmentRootInFile(path, file_size, segment_size, index, scratch);
}

core::Result<std::string> SegmentRootInFile(const std::filesystem::path& path, uint64_t file_size,
                                           uint64_t segment_size, uint64_t index,
                                           SegmentScratch& scratch) {
  // Every call opens its own descriptor, so threads can read different segments at once as long as
  // each brings its own scratch.
  ASSIGN_OR_RETURN(const int fd, OpenForReading(path));
  Closer closer{fd};
  // Zero is tested first because SegmentCount divides by the size.
  if (segment_size == 0 || index >= SegmentCount(file_size, segment_size)) {
    return core::Fail("cannot read download temp file: unexpected end of file");
  }
  const uint64_t offset = index * segment_size;
  const uint64_t length = std::min(segment_size, file_size - offset);
  if (length == 0) return RootOfShards({}, scratch.shards);  // "no shard data"
  return RootInStrips(fd, offset, length, scratch);
}

// Prefers the given size if it yields root_count segments, then the whole file as one segment,
// then the first upload size that fits. For 10 bytes and 3 roots a given size of 4 is kept, while
// 5 yields 2 segments and is dropped. Callers deal with empty files beforehand, as one root would
// make the size 0 here.
std::optional<uint64_t> SegmentSizeForRoots(uint64_t file_size, size_t root_count,
                                            std::optional<uint64_t> segment_size) {
  std::optional<uint64_t> size = segment_size;
  if (size && (*size == 0 || *size > kMaxSegmentSize ||
               SegmentCount(file_size, *size) != root_count)) {
    size.reset();
  }
  if (!size && root_count == 1 && file_size <= kMaxSegmentSize) size = file_size;
  for (uint64_t candidate : kUploadSegmentSizes) {
    if (!size && SegmentCount(file_size, candidate) == root_count) size = candidate;
  }
  return size;
}

core::Status SegmentRootsCheckError(size_t root_count) {
  return core::Fail("cannot verify download: no segment size fits " + std::to_string(root_count) +
                    " segment roots");
}

core::Status SegmentMismatchError(uint64_t index) {
  return core::Fail("downloaded segment " + std::to_string(index) +
                    " does not match its segment root");
}

core::Status FileRootCheck(const std::string& file_root,
                           const std::vector<std::string>& segment_roots) {
  // An empty file root means there is none to compare. The root is built from the listed segment
  // roots without reading the file, so it speaks for the contents only once the segments have
  // matched.
  if (!file_root.empty() && MerkleRootOfTexts(segment_roots) != file_root) {
    return core::Fail("downloaded file does not match its file root");
  }
  return {};
}

// Unlike VerifyDownloadedFile, goes on past a mismatch to collect every bad index. The segment
// size must not be 0 for a file that has bytes.
core::Result<std::vector<uint64_t>> SegmentsNotMatching(
    const std::filesystem::path& path, uint64_t file_size, uint64_t segment_size,
    const std::vector<std::string>& segment_roots) {
  std::vector<uint64_t> bad;
  RETURN_IF_ERROR(ForEachSegmentRoot(path, file_size, segment_size, [&](uint64_t i, const std::string& r) {
    // A segment beyond the end of the list has nothing to match and is reported as bad.
    if (i >= segment_roots.size() || r != segment_roots[i]) bad.push_back(i);
    return true;
  }));
  return bad;
}

core::Status VerifyDownloadedFile(const std::filesystem::path& path, uint64_t file_size,
                                  const std::string& file_root,
                                  const std::vector<std::string>& segment_roots,
                                  std::optional<uint64_t> segment_size) {
  if (file_size == 0) return {};
  if (!segment_roots.empty()) {
    const std::optional<uint64_t> size =
        SegmentSizeForRoots(file_size, segment_roots.size(), segment_size);
    if (!size) return SegmentRootsCheckError(segment_roots.size());
    std::optional<uint64_t> bad;
    RETURN_IF_ERROR(ForEachSegmentRoot(path, file_size, *size, [&](uint64_t i, const std::string& r) {
      // The index stays within the list because the chosen size yields exactly as many segments as
      // there are roots. Roots are compared as text, so the expected ones must use the same hex
      // form.
      if (r == segment_roots[i]) return true;
      bad = i;
      return false;
    }));
    if (bad) return SegmentMismatchError(*bad);
    return FileRootCheck(file_root, segment_roots);
  }
  if (file_root.empty()) return {};
  // With only a file root the segment size cannot be derived from a count, so the given size is
  // tried first and then the upload sizes.
  std::vector<uint64_t> sizes;
  if (segment_size && *segment_size > 0 && *segment_size <= kMaxSegmentSize) {
    sizes.push_back(*segment_size);
  }
  // One segment holds the whole file for every size at least as large, so a count of one is
  // tried once.
  bool tried_one = false;
  for (uint64_t candidate : kUploadSegmentSizes) {
    const bool one = SegmentCount(file_size, candidate) == 1;
    // If the sizes were 8, 16 and 32, a 10-byte file would be tried at 8 and 16; 32 would again
    // give one segment with the same root.
    if (one && tried_one) continue;
    tried_one |= one;
    sizes.push_back(candidate);
  }
  for (uint64_t size : sizes) {
    // A read error ends the check at once, while a mismatch only moves on to the next size.
    ASSIGN_OR_RETURN(bool match, FileRootMatches(path, file_size, size, file_root));
    if (match) return {};
  }
  return core::Fail("downloaded file does not match its file root");
}

}  // namespace zelk::desktop::downloads
