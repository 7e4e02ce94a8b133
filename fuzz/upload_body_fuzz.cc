// The upload route's reader of its body (ReadUploadBody), checked against the general path
// it stands in for: the whole body through ParseUploadRequest, then the data through
// Base64DecodeStrict. Both must take the same decision (accepted, not a document, bad data),
// and an accepted body must give the same document and the same bytes, hashed as a whole
// shard hashes. The same body fed to a ShardStreamDecoder as it would arrive, in pieces of two
// sizes, must give the same answer as the whole body read at once. Any difference aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/zelk-miner/intake/upload_body.h"
#include "cmd/zelk-miner/intake/upload_request.h"
#include "cmd/zelk-miner/store/shard_digests.h"
#include "platform/core/base64.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool SameDocument(const zelk::miner::UploadRequest& a, const zelk::miner::UploadRequest& b) {
  const bool same_auth =
      a.auth.has_value() == b.auth.has_value() &&
      (!a.auth || (a.auth->signature == b.auth->signature && a.auth->nonce == b.auth->nonce &&
                   a.auth->expiry == b.auth->expiry));
  return same_auth && a.intent_id == b.intent_id && a.user == b.user &&
         a.file_root == b.file_root && a.segment_id == b.segment_id &&
         a.segment_root == b.segment_root && a.shard_index == b.shard_index &&
         a.shard_id == b.shard_id && a.shard_hash == b.shard_hash && a.shard_cid == b.shard_cid &&
         a.shard_size == b.shard_size && a.policy_hash == b.policy_hash;
}

// The answer of the body fed in `step`-byte reads, as the route feeds the body still arriving,
// must equal the answer for the whole body.
void RequireSameWhenStreamed(std::string_view body, size_t step,
                             const zelk::core::Result<zelk::miner::UploadBody>& whole) {
  using namespace zelk;
  miner::ShardStreamDecoder stream(body.size());
  for (size_t end = std::min(step, body.size()); end < body.size(); end += step) {
    stream.Feed(body.substr(0, end));
  }
  stream.Feed(body);
  const auto streamed = miner::ReadUploadBody(body, &stream);
  Require(streamed.has_value() == whole.has_value());
  if (!whole) {
    Require(streamed.error().Is(miner::kUploadBodyNotDocument) ==
            whole.error().Is(miner::kUploadBodyNotDocument));
    return;
  }
  Require(SameDocument(streamed->doc, whole->doc));
  const core::ByteView a = streamed->shard.View(), b = whole->shard.View();
  Require(a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()));
  Require(streamed->digests.root_hex == whole->digests.root_hex &&
          streamed->digests.sha256_hex == whole->digests.sha256_hex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto got = miner::ReadUploadBody(body);
  for (size_t step : {1 + size % 4093, size_t{32769}}) RequireSameWhenStreamed(body, step, got);
  auto doc = miner::ParseUploadRequest(body);
  if (!doc) {
    Require(!got && got.error().Is(miner::kUploadBodyNotDocument));
    return 0;
  }
  auto bytes = core::Base64DecodeStrict(doc->data_base64);
  if (!bytes) {
    Require(!got && got.error().Is(miner::kUploadBodyBadData));
    return 0;
  }
  Require(got.has_value());
  Require(got->doc.data_base64.empty());
  doc->data_base64.clear();
  Require(SameDocument(got->doc, *doc));
  const core::ByteView shard = got->shard.View();
  Require(shard.size() == bytes->size() && std::equal(shard.begin(), shard.end(), bytes->begin()));
  const miner::ShardDigests whole = miner::DigestsOf(*bytes);
  Require(got->digests.root_hex == whole.root_hex && got->digests.sha256_hex == whole.sha256_hex);
  return 0;
}
