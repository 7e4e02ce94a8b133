// Feeds outside bytes to the readers of the two shard protocols' JSON headers (the fetch
// request and the upload header), of a miner's chunk refusal and of the batch co-signature's
// request and answer as they come off a stream: none may crash, what the header readers accept
// must encode and decode back to the same fields, a refusal's count read back is never
// negative, and an answer read back is an HTTP status that encodes to an answer read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/input_stream.h"
#include "p2pnet/batch_frames.h"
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
  {
    fuzzing::InputStream s(core::ByteView(data, size));
    if (auto answer = p2pnet::ReadBatchAnswer(s)) {
      if (answer->status < 100 || answer->status > 599) std::abort();
      const core::Bytes again_bytes = p2pnet::EncodeBatchAnswer(*answer);
      fuzzing::InputStream again_stream(again_bytes);
      auto again = p2pnet::ReadBatchAnswer(again_stream);
      if (!again || *again != *answer) std::abort();
    }
    fuzzing::InputStream d(core::ByteView(data, size));
    if (auto doc = p2pnet::ReadBatchDocument(d); doc && doc->size() > p2pnet::kMaxBatchDocument) {
      std::abort();
    }
  }
  return 0;
}
