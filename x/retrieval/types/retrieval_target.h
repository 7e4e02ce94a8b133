// One stored shard that a retrieval probe can target, as the storage module describes it. A
// plain record: it has no wire, JSON or registered form.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::retrieval {

struct RetrievalTarget {
  std::string IntentID;  // 64 lowercase hexadecimal digits
  uint32_t SegmentIndex = 0;
  uint32_t ShardIndex = 0;
  std::string ShardHash;  // 64 lowercase hexadecimal digits
  int64_t ShardSize = 0;  // bytes (signed here, unsigned in a Probe)
  std::string SectorCommitment;  // 64 lowercase hexadecimal digits
  int32_t LeafSize = 0;
  // ShardSize / LeafSize rounded up; a target is offered only for 1 to 1,048,576 leaves.
  int32_t LeafCount = 0;

  friend bool operator==(const RetrievalTarget&, const RetrievalTarget&) = default;
};

}  // namespace zelk::retrieval
