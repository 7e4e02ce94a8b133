// The geometry checks of a new intent's segments and declared shard hashes.
//
// Every segment but the last has the first segment's size S (1 ..= 16 MiB) and the last holds
// the rest of the file; each segment root is the Merkle root of its six shard hashes in shard
// order, and the file root that of the segment roots.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct ValidatedSegments {
  std::vector<uint32_t> sizes;
  std::vector<Hash> roots;
};

// Errors, in this order: "segment plans must be 1..%d", "segment size %d outside 1..%d",
// "segment %d size %d, want %d", "segments[%d].root must be 32 bytes",
// "segment sizes total %d, want file size %d".
core::Result<ValidatedSegments> ValidateSegmentPlans(std::span<const SegmentPlan> plans,
                                                     uint64_t file_size);

// Six hashes per segment. Errors: "shard_hashes has %d entries, want %d",
// "shard_hashes[%d] must be 32 bytes", "segment %d shard hashes do not match its root".
core::Result<std::vector<std::array<Hash, 6>>> ValidateShardHashes(
    std::span<const core::Bytes> shard_hashes, uint16_t segment_count,
    std::span<const Hash> segment_roots);

}  // namespace zelk::storage::keeper
