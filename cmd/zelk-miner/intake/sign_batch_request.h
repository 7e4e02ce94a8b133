// The body of POST /sign-batch (`signBatchRequest`), one JSON object:
//   {"intent_id": s, "miner_id": uint32,
//    "rows": [{"segment_index": int, "shard_index": int, "shard_hash": s, "shard_size": int64,
//              "auth": {"signature": s, "nonce": uint64, "expiry": uint64}}, ...]}
// Unknown keys are ignored; a value of the wrong JSON type fails the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "uploadauth/envelope.h"

namespace zelk::miner {

struct SignBatchRow {
  int64_t segment_index = 0;
  int64_t shard_index = 0;
  std::string shard_hash;
  int64_t shard_size = 0;
  std::optional<uploadauth::Envelope> auth;
};

struct SignBatchRequest {
  std::string intent_id;
  uint32_t miner_id = 0;
  std::vector<SignBatchRow> rows;
};

[[nodiscard]] core::Result<SignBatchRequest> ParseSignBatchRequest(std::string_view body);

}  // namespace zelk::miner
