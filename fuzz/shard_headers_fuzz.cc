// Feeds outside bytes to the readers of the two shard protocols' JSON headers (the fetch
// request and the upload header) and of a miner's chunk refusal: none may crash, what the
// header readers accept must encode and decode back to the same fields, and a refusal's count
// read back is never negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "p2pnet/chunk_offset.h"
#include "p2pnet/shard_messages.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = p2pnet::DecodeShardRequest(text)) {
    auto again = p2pnet::DecodeShardRequest(p2pnet::EncodeShardRequest(*r));
    if (!again || again->hash != r->hash || again->cid != r->cid || again->intent != r->intent) {
      std::abort();
    }
  }
  if (auto u = p2pnet::DecodeUploadRequest(text)) {
    auto again = p2pnet::DecodeUploadRequest(p2pnet::EncodeUploadRequest(*u));
    if (!again || again->size != u->size || again->offset != u->offset || again->final != u->final) {
      std::abort();
    }
  }
  if (auto received = p2pnet::ReceivedOfOffsetMismatch(text); received && *received < 0) {
    std::abort();
  }
  return 0;
}
