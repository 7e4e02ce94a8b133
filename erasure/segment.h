// One stored segment spread over k + m shards: a segment of L bytes is filled up with zero bytes
// to k * ceil(L / k), data shard i holds bytes i * ceil(L / k) .. (i + 1) * ceil(L / k) of it,
// and the m parity shards follow. The zero fill lives only in the last data shards; the reader,
// told the segment's length, cuts it off again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "erasure/code.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::erasure {

// The k + m shards of a segment. An empty segment has no shards: "no shard data".
core::Result<std::vector<core::Bytes>> EncodeSegment(const Code& code,
                                                     std::span<const uint8_t> segment);
// The same into `shards`, reusing the memory its entries already hold: a caller that encodes
// segment after segment keeps one set of buffers instead of touching fresh pages each time.
core::Status EncodeSegmentInto(const Code& code, std::span<const uint8_t> segment,
                               std::vector<core::Bytes>& shards);

// The k + m shards of one segment without copying it: a data shard that lies wholly inside the
// segment is a view of the segment's own bytes; data shards that reach past its end (holding
// the zero fill) and the parity shards are buffers this object owns and keeps for the next
// segment. The views stay valid while the segment's bytes do and until the next encode.
class SegmentShards {
 public:
  size_t Count() const { return views_.size(); }
  size_t ShardLength() const { return views_.empty() ? 0 : views_[0].size(); }
  std::span<const uint8_t> Shard(size_t i) const { return views_.at(i); }

 private:
  friend core::Status EncodeSegmentShards(const Code& code, std::span<const uint8_t> segment,
                                          SegmentShards& out);
  std::vector<std::span<const uint8_t>> views_;
  std::vector<core::Bytes> owned_;  // the zero-filled tail data shards, then the parity shards
};

// Encodes `segment` into `out` (its earlier views are invalidated): the parity is computed
// straight over the segment's bytes; only data shards past its end are copied, to add the zero
// fill. An empty segment: "no shard data".
core::Status EncodeSegmentShards(const Code& code, std::span<const uint8_t> segment,
                                 SegmentShards& out);

// The segment of `length` bytes from its shards, rebuilding missing data shards (empty entries)
// from any k present ones first. The shards are not checked against their hashes here: callers
// verify each shard before handing it in.
core::Result<core::Bytes> DecodeSegment(const Code& code, std::vector<core::Bytes> shards,
                                        size_t length);

}  // namespace zelk::erasure
