// The JSON-RPC 2.0 exchange of one ABCI query with a CometBFT node.
//
// Request (POSTed to the node's RPC URL itself):
//   {"jsonrpc":"2.0","id":<n>,"method":"abci_query",
//    "params":{"path":"<query path>","data":"<request bytes, lowercase hex>","prove":false}}
// Answer (keys match in any letter case; unknown keys are passed over):
//   {"jsonrpc":"2.0","id":<n>,
//    "result":{"response":{"code":<uint32>,"log":"<text>","value":"<answer bytes, base64>"}},
//    "error":{"code":<int>,"message":"<text>"}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::miner {

// The most of an answer body that is read; a longer body is cut there and then fails to decode.
inline constexpr size_t kMaxAbciAnswerBytes = size_t{8} << 20;

// The request document. A path that is not valid UTF-8 has its bad bytes written as U+FFFD.
std::string AbciQueryRequestJson(int64_t id, std::string_view path, core::ByteView data);

// The answer bytes of an HTTP reply to a query, checked in this order:
//   status other than 200          "rpc HTTP %d"
//   body not such a JSON answer    "decode rpc response: %w"
//   "error" present                "rpc error %d: %s" (also when "result" is present)
//   "result" absent                "rpc response has no result"
//   response code not 0            "abci_query failed (code %d): %s" (code, log)
//   value not standard base64      "decode query value: %w"
// An empty value gives no bytes.
[[nodiscard]] core::Result<core::Bytes> ReadAbciQueryAnswer(int http_status,
                                                            std::string_view body);

}  // namespace zelk::miner
