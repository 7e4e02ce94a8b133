// The body of POST /upload read once: the upload document (upload_request.h) and its shard,
// decoded from `data_base64` straight into the shard's own buffer and hashed piece by piece as
// it is decoded. The large base64 text is taken from the body's bytes where it lies
// (json_member_span.h) and never goes through the general JSON reader, which reads the rest of
// the document only; a body whose data member cannot be found that way (escapes, duplicates,
// another type, malformed text) is read in full by the general reader instead. Either way the
// answer is the one ParseUploadRequest and Base64DecodeStrict give for the whole body.
//
// A body still arriving can be fed to a ShardStreamDecoder, which decodes and hashes the data
// member's leading pieces meanwhile, taking the member to start where its key first appears;
// ReadUploadBody keeps that work only where the member it finds in the whole body starts
// there, and decodes afresh otherwise, so the answer stays the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "cmd/zelk-miner/intake/upload_request.h"
#include "cmd/zelk-miner/store/shard_digests.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::miner {

// "invalid JSON body": the body is not an upload document (ParseUploadRequest refuses it).
inline constexpr core::ErrorKind kUploadBodyNotDocument{"uploadbody", 1};
// "invalid data_base64": the document's data is not standard padded base64.
inline constexpr core::ErrorKind kUploadBodyBadData{"uploadbody", 2};

// A shard decoded into a buffer of its own (of its size, or of a room set beforehand).
class DecodedShard {
 public:
  DecodedShard() = default;
  explicit DecodedShard(size_t size);

  // Room for `capacity` bytes; the size is set later (at most the capacity).
  static DecodedShard WithCapacity(size_t capacity);
  size_t Capacity() const { return capacity_; }
  void SetSize(size_t size) { size_ = size; }

  uint8_t* Data() { return bytes_.get(); }
  const uint8_t* Data() const { return bytes_.get(); }
  size_t Size() const { return size_; }
  core::ByteView View() const { return core::ByteView(bytes_.get(), size_); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0, capacity_ = 0;
};

struct UploadBody {
  UploadRequest doc;  // its data_base64 is empty: the bytes are in `shard`
  DecodedShard shard;
  ShardDigests digests;  // of `shard`
};

// The data member of an upload body decoded and hashed while the body arrives (see above).
class ShardStreamDecoder {
 public:
  // `expected_body`: the body's declared length, which bounds the decoded bytes' room.
  explicit ShardStreamDecoder(size_t expected_body);

  // The body's bytes so far: each call a longer prefix of the same body.
  void Feed(std::string_view so_far);
  // The shard's leading bytes decoded and hashed so far, which nothing here changes again:
  // when ReadUploadBody keeps this work, its shard lies in the same buffer and begins with
  // them. Longer (never shorter) after each Feed; empty before the first piece is hashed.
  core::ByteView Settled() const;
  // Room the decoded bytes may take: the largest shard the declared body can hold.
  size_t Capacity() const { return shard_.Capacity(); }

 private:
  friend core::Result<UploadBody> ReadUploadBody(std::string_view body, ShardStreamDecoder* stream);
  size_t searched_ = 0;          // the key is not in the body before this
  std::optional<size_t> begin_;  // where the member's text starts, taken from its key
  bool stopped_ = false;         // no more pieces decode here
  size_t decoded_ = 0;           // leading pieces of the text decoded
  DecodedShard shard_;
  ShardHasher hasher_;  // of the leading pieces but the last decoded
};

// Errors: kUploadBodyNotDocument, else kUploadBodyBadData, with the texts above. `stream`,
// when given, was fed the body as it arrived.
[[nodiscard]] core::Result<UploadBody> ReadUploadBody(std::string_view body,
                                                      ShardStreamDecoder* stream = nullptr);

// Base64DecodeStrict of `text` into a new buffer, hashed as it is decoded; nullopt where
// Base64DecodeStrict fails.
std::optional<std::pair<DecodedShard, ShardDigests>> DecodeShardBase64(std::string_view text);

}  // namespace zelk::miner
