// The gateway's shard grid of an intent: one row per stored shard.
//
//   {"intent_id": text, "shards": [{"segment_id": int32, "shard_index": int32,
//     "miner_address": text, "endpoint": text, "shard_hash": text, "shard_cid": text,
//     "shard_size": int64, "committed": bool}, ...]}
//
// Read as Go's encoding/json fills a struct: keys without regard to case, missing keys and
// nulls leave the zero value, a value of the wrong type fails the whole answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::miner {

struct SegmentShardRow {
  int32_t segment_id = 0;
  int32_t shard_index = 0;
  std::string miner_address;
  std::string endpoint;  // the holder's HTTP base URL; may be empty
  std::string shard_hash;
  std::string shard_cid;
  int64_t shard_size = 0;
  bool committed = false;
};

struct ShardGrid {
  std::string intent_id;
  std::vector<SegmentShardRow> shards;
};

// Errors: the JSON reader's and the field readers' texts (core::GoFields), and "json: cannot
// unmarshal number %s into Go struct field main.segmentShardView.%s of type int32".
[[nodiscard]] core::Result<ShardGrid> DecodeShardGrid(std::string_view body);

}  // namespace zelk::miner
