// The upload document (`uploadRequest`): the body of POST /upload and the meta of a shard
// network upload. One JSON object; unknown keys are ignored, a value of the wrong JSON type
// fails the whole document, keys match without regard to case as Go's decoder matches them.
//
//   {"intent_id": s, "user": s, "file_root": s, "segment_id": int, "segment_root": s,
//    "shard_index": int, "shard_id": s, "shard_hash": s, "shard_cid": s, "shard_size": int64,
//    "policy_hash": s, "data_base64": s,
//    "auth": {"signature": s, "nonce": uint64, "expiry": uint64}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/go_fields.h"
#include "uploadauth/envelope.h"

namespace zelk::miner {

struct UploadRequest {
  std::string intent_id;
  std::string user;
  std::string file_root;
  int64_t segment_id = 0;
  std::string segment_root;
  int64_t shard_index = 0;
  std::string shard_id;
  std::string shard_hash;
  std::string shard_cid;
  int64_t shard_size = 0;
  std::string policy_hash;
  std::string data_base64;
  std::optional<uploadauth::Envelope> auth;
  // Why envelope headers that were sent gave no envelope (their time window), when they did
  // not: the checks report it in place of a missing authorization.
  std::optional<core::Error> auth_refused;
  // Not in JSON: 4096 once the shard hash is resolved.
  int64_t leaf_size = 0;
};

// The largest upload document: the whole body of a single-shot POST /upload, whose base64
// data takes 4/3 of the shard's size.
inline constexpr size_t kMaxUploadDocument = size_t{64} << 20;

// Errors are the JSON reader's (a document over kMaxUploadDocument among them) and the field
// type errors (core::GoFields).
[[nodiscard]] core::Result<UploadRequest> ParseUploadRequest(std::string_view body);

// The envelope object of `auth`, also a row's `auth` of a batch signing request.
[[nodiscard]] core::Result<uploadauth::Envelope> ParseEnvelope(const core::GoRecord& record);

}  // namespace zelk::miner
