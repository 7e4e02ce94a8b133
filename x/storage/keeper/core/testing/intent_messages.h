// Well-formed create-intent messages for tests: segments of the given sizes (all but the last
// equal), six distinct shard hashes per segment, segment roots and the file root computed from
// them, leaf size 4096, a one-day duration and the default deadline.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"

namespace zelk::storage::keeper::testing {

// The six shard hashes of segment `segment` of a file marked by `salt`.
std::array<Hash, 6> ShardHashesOf(uint32_t salt, uint32_t segment);

// Rebuilds the segment roots and the file root from the message's shard hashes.
void SealRoots(MsgCreateIntent& m);

// A message of the given segment sizes, owned by `owner`.
MsgCreateIntent IntentMessage(const Address& owner, const std::vector<uint32_t>& sizes,
                              uint32_t salt = 1);

}  // namespace zelk::storage::keeper::testing
