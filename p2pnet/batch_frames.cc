/*
 * Encodes and decodes the frames of a batch exchange. The answer is a varint status followed by a
 * length-prefixed body, and the reader takes them in that same order; the document is a single
 * length-prefixed frame. Both readers pass a size limit to the prefixed read.
 */
#include "p2pnet/batch_frames.h"

#include "platform/encoding/varint.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {
namespace {

std::string Text(const core::Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

core::Bytes EncodeBatchAnswer(const BatchReply& reply) {
  core::Bytes out;
  // The status is a varint, not a fixed-width field: 200 is written as the two bytes C8 01.
  encoding::AppendUvarint(out, static_cast<uint32_t>(reply.status));
  // The limit matches the one ReadBatchAnswer applies, so an oversized body reaches the client as
  // a readable error.
  const std::string_view body = reply.body.size() <= kMaxBatchAnswer
                                    ? std::string_view(reply.body)
                                    : std::string_view(R"({"error": "batch answer too large"})");
  const core::Bytes framed = libp2p::LengthPrefixed(core::AsBytes(body));
  out.insert(out.end(), framed.begin(), framed.end());
  return out;
}

core::Result<BatchReply> ReadBatchAnswer(libp2p::ByteStream& s) {
  auto status = libp2p::ReadUvarint(s);
  if (!status) return core::Fail(status.error());
  // A status is read as an int only once it is one: a wider value would wrap, perhaps to 200.
  if (*status < 100 || *status > 599) {
    return core::Fail("batch answer status " + std::to_string(*status) +
                      " is not an HTTP status");
  }
  auto body = libp2p::ReadLengthPrefixed(s, kMaxBatchAnswer);
  if (!body) {
    // Only the size error is reworded, to name the limit; other stream errors keep their own text.
    if (body.error().Is(libp2p::kMessageTooLarge)) {
      return core::Fail("batch answer over " + std::to_string(kMaxBatchAnswer) + " bytes");
    }
    return core::Fail(body.error());
  }
  return BatchReply{static_cast<int>(*status), Text(*body)};
}

core::Result<std::string> ReadBatchDocument(libp2p::ByteStream& s) {
  auto doc = libp2p::ReadLengthPrefixed(s, kMaxBatchDocument);
  if (!doc) return core::Fail(doc.error());
  return Text(*doc);
}

}  // namespace zelk::p2pnet
