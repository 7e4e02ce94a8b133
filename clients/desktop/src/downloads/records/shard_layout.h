// The checks of a file's layout and roots that shard sessions and ranged downloads apply to the
// page's request before any file is touched.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace zelk::desktop::downloads {

inline constexpr uint64_t kMaxSegmentSize = 64ULL << 20;
inline constexpr uint64_t kMaxSegmentCount = 1'000'000;

// In this order: "invalid segment size" (not 1 .. 64 MiB), "invalid segment count" (not
// 1 .. 1,000,000), "segment count does not match file size" (not ceil(file / segment)).
core::Status ValidateShardLayout(uint64_t file_size, uint64_t segment_size, uint64_t segments);

// The non-empty texts of an array of segment roots, normalised (NormalizeRoot), in order.
std::vector<std::string> SegmentRootsFromJson(const nlohmann::ordered_json& value);

// The Merkle root of hex texts: each parent is the lower-case hex SHA-256 of its two
// children's texts joined; a lone last entry pairs with itself. An empty list gives the
// SHA-256 of nothing.
std::string MerkleRootOfTexts(std::vector<std::string> level);

// Passes when the file root (a text, else empty) or the segment roots are empty; otherwise the
// Merkle root of the roots must equal the file root: "manifest fileRoot does not match its
// segment roots".
core::Status VerifyManifestFileRoot(const nlohmann::ordered_json& file_root,
                                    const nlohmann::ordered_json& segment_roots);

// The plain length of segment `index` of a file: min(segment, file - index * segment) when
// index * segment is below the file size (the product saturating), else 0.
uint64_t SegmentLength(uint64_t file_size, uint64_t segment_size, uint64_t index);

}  // namespace zelk::desktop::downloads
