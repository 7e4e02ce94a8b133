// The body of POST /v1/upload: the first JSON value of the body, an object with unknown keys
// ignored:
//   {"intent_id": text, "segment_id": int32, "segment_root": text, "shard_index": int32,
//    "shard_hash": text, "shard_size": int64, "data_base64": text (standard base64),
//    "auth": {"signature": text, "nonce": uint64 as a number or a decimal string,
//             "expiry": uint64 number (Unix seconds)}}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "uploadauth/envelope.h"

namespace zelk::miner::sidecar {

// The body limit of an upload: 96 MiB.
inline constexpr size_t kMaxUploadBody = size_t{96} << 20;

struct UploadRequest {
  std::string IntentID;
  int32_t SegmentID = 0;
  std::string SegmentRoot;
  int32_t ShardIndex = 0;
  std::string ShardHash;
  int64_t ShardSize = 0;
  std::string DataBase64;
  uploadauth::Envelope Auth;
};

// The first JSON value of `body` decoded. Errors: the JSON reader's, the Go unmarshal texts of
// a value of the wrong type, and "nonce is not a uint64: %w".
[[nodiscard]] core::Result<UploadRequest> DecodeUploadRequest(std::string_view body);

// The length of the first JSON value of `text` after leading white space (including it), or
// the whole text when it holds no complete value (so that the reader refuses it).
size_t FirstJsonValueEnd(std::string_view text);

// Go's rule for a uint64 that may come quoted: the raw JSON text trimmed, then stripped of
// surrounding double quotes, read in base 10. Error: "nonce is not a uint64: %w".
[[nodiscard]] core::Result<uint64_t> ReadUint64JSON(std::string_view raw);

}  // namespace zelk::miner::sidecar
