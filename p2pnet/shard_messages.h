// The JSON headers of the two shard protocols, each sent as one length-prefixed message
// (uvarint length, at most 65536 bytes, then the JSON text):
//   ShardRequest  := {"hash": text (always written), "cid": text (omitted when empty),
//                     "intent": text (omitted when empty)}
//   UploadRequest := {"meta": any JSON value (always written), "size": integer,
//                     "offset": integer (omitted when 0), "final": true (omitted when false)}
// Keys are matched without regard to ASCII case; unknown keys are ignored; null leaves a field
// at its zero value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::p2pnet {

inline constexpr size_t kMaxHeaderMessage = 65536;

struct ShardRequest {
  std::string hash, cid, intent;
};

struct UploadRequest {
  std::string meta;  // the raw JSON text of the document; empty when absent or null
  int64_t size = 0;
  int64_t offset = 0;
  bool final = false;
};

std::string EncodeShardRequest(const ShardRequest& r);
// Errors: the JSON reader's, and "json: cannot unmarshal %s into ShardRequest.%s".
[[nodiscard]] core::Result<ShardRequest> DecodeShardRequest(std::string_view json);

// `meta` must be one JSON value.
std::string EncodeUploadRequest(const UploadRequest& r);
[[nodiscard]] core::Result<UploadRequest> DecodeUploadRequest(std::string_view json);

}  // namespace zelk::p2pnet
