// The check of a downloaded public file against its stored roots, before it is moved into
// place. A public file's stored segments are its plain bytes; each segment's root is the
// Merkle root of the shard hashes of its six 4 + 2 Reed-Solomon shards, and the file root the
// Merkle root of the segment roots (the upload's segment format).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clients/desktop/src/segments/strip_hashes.h"
#include "erasure/segment.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::desktop::downloads {

// The segment sizes an upload uses: 4, 8, 16, 32 and 64 MiB.
inline constexpr uint64_t kUploadSegmentSizes[] = {4ULL << 20, 8ULL << 20, 16ULL << 20,
                                                   32ULL << 20, 64ULL << 20};

// The segment root (lower-case hex) of one stored segment.
core::Result<std::string> SegmentRootOf(std::span<const uint8_t> segment);

// What one segment's check holds: the segment read back from the file and its shards (the
// whole-file check), or a strip of each of its shards and their leaf hashes (a check of one
// segment in the file). A caller that checks segment after segment keeps one, so each check
// reuses the memory of the last instead of taking fresh pages.
struct SegmentScratch {
  std::vector<uint8_t> segment;
  erasure::SegmentShards shards;
  segments::StripScratch strip;
};

// The root of segment `index` of the `file_size` bytes at `path`, cut every `segment_size`
// bytes. The segment is read strip by strip: 256 KiB of each data shard at a time, the parity
// of the strip encoded and the six strips' leaves hashed, so a check holds 1.5 MiB and works
// within the processor's cache instead of holding the segment and its parity (24 MiB for
// 16 MiB). Error: "cannot read download temp file: <system error>".
core::Result<std::string> SegmentRootInFile(const std::filesystem::path& path, uint64_t file_size,
                                           uint64_t segment_size, uint64_t index);
core::Result<std::string> SegmentRootInFile(const std::filesystem::path& path, uint64_t file_size,
                                           uint64_t segment_size, uint64_t index,
                                           SegmentScratch& scratch);

// The segment size the check cuts a file of `file_size` bytes with `root_count` segment roots
// by: `segment_size` when given and it fits, else the upload size whose segment count is
// `root_count` (the whole file when there is one root); nothing when none fits.
std::optional<uint64_t> SegmentSizeForRoots(uint64_t file_size, size_t root_count,
                                            std::optional<uint64_t> segment_size);

// The check's failures, as VerifyDownloadedFile gives them, and its last step: the file root
// against the Merkle root of the segment roots (nothing to check when it is empty).
core::Status SegmentRootsCheckError(size_t root_count);
core::Status SegmentMismatchError(uint64_t index);
core::Status FileRootCheck(const std::string& file_root,
                           const std::vector<std::string>& segment_roots);

// Checks the `file_size` bytes at `path`. With segment roots: the segment size is
// `segment_size` when given, else the upload size whose segment count equals the number of
// roots, and every segment's root must equal its entry. With only a file root: the Merkle root
// of the computed segment roots must equal it for the given size, or for one of the upload
// sizes. With neither there is nothing to check. Errors:
//   "downloaded segment <i> does not match its segment root"
//   "downloaded file does not match its file root"
//   "cannot verify download: no segment size fits <n> segment roots"
//   "cannot read download temp file: <system error>"
// The indices of the segments of the `file_size` bytes at `path`, cut every `segment_size`
// bytes, whose root differs from their entry of `segment_roots` (one per segment, normalised),
// ascending. Error: "cannot read download temp file: <system error>".
core::Result<std::vector<uint64_t>> SegmentsNotMatching(
    const std::filesystem::path& path, uint64_t file_size, uint64_t segment_size,
    const std::vector<std::string>& segment_roots);

core::Status VerifyDownloadedFile(const std::filesystem::path& path, uint64_t file_size,
                                  const std::string& file_root,
                                  const std::vector<std::string>& segment_roots,
                                  std::optional<uint64_t> segment_size);

}  // namespace zelk::desktop::downloads
