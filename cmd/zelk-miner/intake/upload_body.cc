#include "cmd/zelk-miner/intake/upload_body.h"

#include <string>
#include <utility>

#include "cmd/zelk-miner/core/shard_hash_rules.h"
#include "platform/core/base64.h"
#include "platform/core/json_member_span.h"

namespace zelk::miner {
namespace {

// Base64 characters decoded per piece: 24,576 bytes, six whole leaves (three pairs for the
// paired hashing), hashed while they are still in cache.
constexpr size_t kPieceChars = 32768;
constexpr size_t kPieceBytes = kPieceChars / 4 * 3;
static_assert(kPieceBytes % static_cast<size_t>(kShardLeafSize) == 0);

core::Error NotDocument() {
  return core::Error::OfKind(kUploadBodyNotDocument, "invalid JSON body");
}

// The whole body through the general reader, then the data member decoded.
core::Result<UploadBody> ReadInFull(std::string_view body) {
  auto doc = ParseUploadRequest(body);
  if (!doc) return core::Fail(NotDocument());
  auto decoded = DecodeShardBase64(doc->data_base64);
  if (!decoded) return core::Fail(core::Error::OfKind(kUploadBodyBadData, "invalid data_base64"));
  doc->data_base64.clear();
  doc->data_base64.shrink_to_fit();
  return UploadBody{std::move(*doc), std::move(decoded->first), std::move(decoded->second)};
}

}  // namespace

DecodedShard::DecodedShard(size_t size)
    : bytes_(std::make_unique_for_overwrite<uint8_t[]>(size)), size_(size) {}

std::optional<std::pair<DecodedShard, ShardDigests>> DecodeShardBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  DecodedShard shard(core::Base64StrictDecodedSize(text));
  ShardHasher hasher(shard.Size());
  size_t at = 0;
  uint8_t* out = shard.Data();
  for (; text.size() - at > kPieceChars; at += kPieceChars, out += kPieceBytes) {
    if (!core::Base64DecodeGroupsInto(text.substr(at, kPieceChars), out)) return std::nullopt;
    hasher.Update(core::ByteView(out, kPieceBytes));
  }
  // The last piece holds the padding, if any.
  if (!core::Base64DecodeStrictInto(text.substr(at), out)) return std::nullopt;
  hasher.Update(core::ByteView(out, shard.Size() - static_cast<size_t>(out - shard.Data())));
  ShardDigests digests = hasher.Finish();
  return std::make_pair(std::move(shard), std::move(digests));
}

core::Result<UploadBody> ReadUploadBody(std::string_view body) {
  if (body.size() > kMaxUploadDocument) return ReadInFull(body);
  const auto span = core::FindSoleTextMember(body, "data_base64");
  if (!span) return ReadInFull(body);
  // The rest of the document, its data member's value emptied: the general reader checks it
  // as it would check the whole body. A text member's characters cannot make a document valid
  // or invalid unless they are escapes or break the JSON string rules, which the decoder below
  // refuses (and then the whole body is read in full to tell which refusal it is).
  std::string rest;
  rest.reserve(body.size() - (span->end - span->begin));
  rest.append(body.substr(0, span->begin));
  rest.append(body.substr(span->end));
  auto doc = ParseUploadRequest(rest);
  if (!doc) return core::Fail(NotDocument());
  auto decoded = DecodeShardBase64(body.substr(span->begin, span->end - span->begin));
  if (!decoded) return ReadInFull(body);
  return UploadBody{std::move(*doc), std::move(decoded->first), std::move(decoded->second)};
}

}  // namespace zelk::miner
