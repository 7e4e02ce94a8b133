// The repair path's entry to the erasure code: fill every missing slot of one segment's k + m
// shards in place and check that the parity agrees with the data.
#pragma once

#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::erasure {

// `slots` holds the segment's shards in shard order, an empty entry for each missing one. On
// success every slot holds its shard. Errors, in the order they are checked: k <= 0 or m < 0
// "invalid erasure policy"; a slot count other than k + m "expected %d shards, got %d"; the
// coder's own errors unchanged ("too few shards given", "shard sizes do not match", ...); parity
// that disagrees with the data "erasure shards failed verification".
core::Status Reconstruct(std::vector<core::Bytes>& slots, int k, int m);

}  // namespace zelk::erasure
