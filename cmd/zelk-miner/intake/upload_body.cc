#include "cmd/zelk-miner/intake/upload_body.h"

#include <string>
#include <utility>

#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/base64.h"
#include "platform/core/json_member_span.h"

namespace zelk::miner {
namespace {

// Base64 characters decoded per piece: 24,576 bytes, six whole leaves (three pairs for the
// paired hashing), hashed while they are still in cache.
constexpr size_t kPieceChars = 32768;
constexpr size_t kPieceBytes = kPieceChars / 4 * 3;
static_assert(kPieceBytes % static_cast<size_t>(kShardLeafSize) == 0);
// The data member's key as clients write it.
constexpr std::string_view kDataKey = "\"data_base64\"";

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

// The pieces of `text` from piece `first` on decoded into `shard` (of the decoded size) and
// hashed, after the pieces before it were: Base64DecodeStrict's answer for the whole text.
bool DecodePiecesFrom(std::string_view text, size_t first, DecodedShard& shard,
                      ShardHasher& hasher) {
  size_t at = first * kPieceChars;
  uint8_t* out = shard.Data() + first * kPieceBytes;
  for (; text.size() - at > kPieceChars; at += kPieceChars, out += kPieceBytes) {
    if (!core::Base64DecodeGroupsInto(text.substr(at, kPieceChars), out)) return false;
    hasher.Update(core::ByteView(out, kPieceBytes));
  }
  // The last piece holds the padding, if any.
  if (!core::Base64DecodeStrictInto(text.substr(at), out)) return false;
  hasher.Update(core::ByteView(out, shard.Size() - static_cast<size_t>(out - shard.Data())));
  return true;
}

// Where the text of the first `"data_base64"` member of `body` would start (after its key,
// blanks, the colon, blanks and the opening quote): nullopt when more bytes are needed, 0 when
// the key's first appearance is not followed so.
std::optional<size_t> TextAfterKey(std::string_view body, size_t key_at) {
  auto blanks = [&](size_t at) {
    while (at < body.size() &&
           (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r')) {
      ++at;
    }
    return at;
  };
  size_t at = blanks(key_at + kDataKey.size());
  if (at == body.size()) return std::nullopt;
  if (body[at] != ':') return 0;
  at = blanks(at + 1);
  if (at == body.size()) return std::nullopt;
  if (body[at] != '"') return 0;
  return at + 1;
}

}  // namespace

DecodedShard::DecodedShard(size_t size)
    : bytes_(std::make_unique_for_overwrite<uint8_t[]>(size)), size_(size), capacity_(size) {}

DecodedShard DecodedShard::WithCapacity(size_t capacity) {
  DecodedShard shard(capacity);
  shard.size_ = 0;
  return shard;
}

ShardStreamDecoder::ShardStreamDecoder(size_t expected_body)
    : shard_(DecodedShard::WithCapacity(expected_body / 4 * 3)),
      hasher_(expected_body / 4 * 3, shard_.Data()) {}

void ShardStreamDecoder::Feed(std::string_view so_far) {
  if (stopped_) return;
  if (!begin_) {
    const size_t key = so_far.find(kDataKey, searched_);
    if (key == std::string_view::npos) {
      searched_ = so_far.size() >= kDataKey.size() ? so_far.size() - kDataKey.size() + 1 : 0;
      return;
    }
    searched_ = key;
    const std::optional<size_t> text = TextAfterKey(so_far, key);
    if (!text) return;
    if (*text == 0) {
      stopped_ = true;
      return;
    }
    begin_ = *text;
  }
  // A piece is decoded once it has arrived whole, and hashed once the piece after it decodes
  // too: only then is it surely not the text's last piece, which Base64DecodeStrict reads.
  while (*begin_ + (decoded_ + 1) * kPieceChars <= so_far.size() &&
         (decoded_ + 1) * kPieceBytes <= shard_.Capacity()) {
    uint8_t* out = shard_.Data() + decoded_ * kPieceBytes;
    if (!core::Base64DecodeGroupsInto(so_far.substr(*begin_ + decoded_ * kPieceChars, kPieceChars),
                                      out)) {
      stopped_ = true;  // the text's end, or bytes the whole body's reading refuses
      return;
    }
    if (decoded_ > 0) hasher_.Update(core::ByteView(out - kPieceBytes, kPieceBytes));
    ++decoded_;
  }
}

core::ByteView ShardStreamDecoder::Settled() const {
  // The pieces before the last decoded are hashed, and ReadUploadBody decodes from the last.
  const size_t hashed = decoded_ > 0 ? decoded_ - 1 : 0;
  return core::ByteView(shard_.Data(), hashed * kPieceBytes);
}

std::optional<std::pair<DecodedShard, ShardDigests>> DecodeShardBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  DecodedShard shard(core::Base64StrictDecodedSize(text));
  ShardHasher hasher(shard.Size(), shard.Data());
  if (!DecodePiecesFrom(text, 0, shard, hasher)) return std::nullopt;
  ShardDigests digests = hasher.Finish();
  return std::make_pair(std::move(shard), std::move(digests));
}

core::Result<UploadBody> ReadUploadBody(std::string_view body, ShardStreamDecoder* stream) {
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
  const std::string_view text = body.substr(span->begin, span->end - span->begin);
  if (stream != nullptr && stream->decoded_ > 0 && stream->begin_ == span->begin &&
      text.size() % 4 == 0 && core::Base64StrictDecodedSize(text) <= stream->shard_.Capacity()) {
    // The pieces decoded while the body arrived are this member's; the hashed ones are
    // those the decoding below would hash before the last piece.
    stream->shard_.SetSize(core::Base64StrictDecodedSize(text));
    const size_t hashed = stream->decoded_ > 0 ? stream->decoded_ - 1 : 0;
    if (!DecodePiecesFrom(text, hashed, stream->shard_, stream->hasher_)) return ReadInFull(body);
    return UploadBody{std::move(*doc), std::move(stream->shard_), stream->hasher_.Finish()};
  }
  auto decoded = DecodeShardBase64(text);
  if (!decoded) return ReadInFull(body);
  return UploadBody{std::move(*doc), std::move(decoded->first), std::move(decoded->second)};
}

}  // namespace zelk::miner
