// The wire form of the receipt batch protocol's request and answer (see batch_protocol.h):
//   request  uvarint(L) L bytes: the sign-batch document, L at most kMaxBatchDocument
//   answer   uvarint(S) S: the HTTP status; uvarint(M) M bytes: the JSON, M at most kMaxBatchAnswer
// Read from any byte stream, so that a peer's bytes can be checked without a connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/byte_stream.h"

namespace zelk::p2pnet {

inline constexpr size_t kMaxBatchDocument = size_t{1} << 20;
inline constexpr size_t kMaxBatchAnswer = 64 * 1024;

struct BatchReply {
  int status = 0;
  std::string body;
  bool operator==(const BatchReply&) const = default;
};

// The answer's bytes; a body over kMaxBatchAnswer is replaced by
// {"error": "batch answer too large"} with the same status.
[[nodiscard]] core::Bytes EncodeBatchAnswer(const BatchReply& reply);
// Errors: the stream's, "batch answer status %d is not an HTTP status" (outside 100 to 599)
// and "batch answer over %d bytes".
[[nodiscard]] core::Result<BatchReply> ReadBatchAnswer(libp2p::ByteStream& s);
// Errors: the stream's and the length-prefixed reader's (kMessageTooLarge past the limit).
[[nodiscard]] core::Result<std::string> ReadBatchDocument(libp2p::ByteStream& s);

}  // namespace zelk::p2pnet
