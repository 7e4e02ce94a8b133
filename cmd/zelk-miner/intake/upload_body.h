// The body of POST /upload read once: the upload document (upload_request.h) and its shard,
// decoded from `data_base64` straight into the shard's own buffer and hashed piece by piece as
// it is decoded. The large base64 text is taken from the body's bytes where it lies
// (json_member_span.h) and never goes through the general JSON reader, which reads the rest of
// the document only; a body whose data member cannot be found that way (escapes, duplicates,
// another type, malformed text) is read in full by the general reader instead. Either way the
// answer is the one ParseUploadRequest and Base64DecodeStrict give for the whole body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "cmd/zelk-miner/core/shard_digests.h"
#include "cmd/zelk-miner/intake/upload_request.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::miner {

// "invalid JSON body": the body is not an upload document (ParseUploadRequest refuses it).
inline constexpr core::ErrorKind kUploadBodyNotDocument{"uploadbody", 1};
// "invalid data_base64": the document's data is not standard padded base64.
inline constexpr core::ErrorKind kUploadBodyBadData{"uploadbody", 2};

// A shard decoded into a buffer of its own size.
class DecodedShard {
 public:
  DecodedShard() = default;
  explicit DecodedShard(size_t size);

  uint8_t* Data() { return bytes_.get(); }
  size_t Size() const { return size_; }
  core::ByteView View() const { return core::ByteView(bytes_.get(), size_); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

struct UploadBody {
  UploadRequest doc;  // its data_base64 is empty: the bytes are in `shard`
  DecodedShard shard;
  ShardDigests digests;  // of `shard`
};

// Errors: kUploadBodyNotDocument, else kUploadBodyBadData, with the texts above.
[[nodiscard]] core::Result<UploadBody> ReadUploadBody(std::string_view body);

// Base64DecodeStrict of `text` into a new buffer, hashed as it is decoded; nullopt where
// Base64DecodeStrict fails.
std::optional<std::pair<DecodedShard, ShardDigests>> DecodeShardBase64(std::string_view text);

}  // namespace zelk::miner
