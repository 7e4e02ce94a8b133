/*
 * Turns one query into the JSON text of a request, and the HTTP reply to it back into raw answer
 * bytes. A reply has its status checked first, is then decoded into a flat Envelope, and is judged
 * from that record alone: error, missing result, non-zero code, and last the base64 value.
 * Decoding judges only the shape of the document, so what counts as a failed query is settled in
 * one place. Nothing is kept between calls.
 */
#include "cmd/zelk-miner/chain/abci_query_wire.h"

#include <string>

#include "cmd/zelk-miner/chain/errors.h"
#include "platform/core/base64.h"
#include "platform/core/go_fields.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/outside_text.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

using Json = nlohmann::ordered_json;

// A node's answers are read as its own clients decode them, keys in any letter case, with
// the node client's short field errors.
constexpr core::GoFieldsOptions kAnswerFields{.errors = core::FieldErrors::kFieldKind};

struct RpcError {
  int64_t code = 0;
  std::string message;
};

// The presence flags stand apart from the data because the defaults look like a good answer: code
// 0 with an empty value is a query that succeeded and returned no bytes. Without has_result, a
// body lacking "result" would pass for that.
struct Envelope {
  bool has_error = false;
  RpcError error;
  bool has_result = false;
  uint32_t code = 0;
  std::string log;
  std::string value;
};

core::Result<Envelope> DecodeEnvelope(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(body, kMaxAbciAnswerBytes));
  Envelope env;
  // A JSON null fills nothing in, as for a record read from null.
  if (doc.is_null()) return env;
  if (!doc.is_object()) return core::Fail("json: answer is not an object");
  const core::GoFields f(doc, "", kAnswerFields);
  // Both are read so that a value of the wrong type fails the decoding; the values themselves are
  // dropped, and the id is not compared with the request's.
  std::string jsonrpc;
  int64_t id = 0;
  RETURN_IF_ERROR(f.Text("jsonrpc", jsonrpc));
  RETURN_IF_ERROR(f.Int64("id", id));
  ASSIGN_OR_RETURN(const Json* error, f.Object("error", "object"));
  if (error != nullptr) {
    env.has_error = true;
    const core::GoFields e(*error, "", kAnswerFields);
    RETURN_IF_ERROR(e.Int64("code", env.error.code));
    RETURN_IF_ERROR(e.Text("message", env.error.message));
  }
  ASSIGN_OR_RETURN(const Json* result, f.Object("result", "object"));
  if (result != nullptr) {
    env.has_result = true;
    ASSIGN_OR_RETURN(const Json* response,
                     core::GoFields(*result, "", kAnswerFields).Object("response", "object"));
    // A result without a response keeps code 0 and an empty value, so it ends as an answer of no
    // bytes and not as an error.
    if (response != nullptr) {
      const core::GoFields r(*response, "", kAnswerFields);
      RETURN_IF_ERROR(r.Uint32("code", env.code));
      RETURN_IF_ERROR(r.Text("log", env.log));
      RETURN_IF_ERROR(r.Text("value", env.value));
    }
  }
  return env;
}

}  // namespace

std::string AbciQueryRequestJson(int64_t id, std::string_view path, core::ByteView data) {
  Json params = Json::object();
  params["path"] = std::string(path);
  params["data"] = core::HexEncode(data);
  params["prove"] = false;
  // An ordered_json object writes its members in the order they were assigned.
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = "abci_query";
  request["params"] = std::move(params);
  // The replace handler matters: by default dump throws on a string that is not valid UTF-8, and
  // the path comes from the caller.
  return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

core::Result<core::Bytes> ReadAbciQueryAnswer(int http_status, std::string_view body) {
  // Checked before the body is parsed, so a proxy's HTML page sent with status 502 is reported as
  // "rpc HTTP 502" and not as broken JSON.
  if (http_status != 200) {
    return ChainQueryFail(ChainQueryReason::kRpcHttpStatus, {std::to_string(http_status)});
  }
  auto env = DecodeEnvelope(body);
  if (!env) return core::Fail(core::Error::Wrap("decode rpc response", env.error()));
  // The node's words reach our errors on one line and a reason's length at most.
  if (env->has_error) {
    return ChainQueryFail(ChainQueryReason::kRpcError,
                          {std::to_string(env->error.code),
                           core::OutsideText(env->error.message, core::kOutsideReasonBytes)});
  }
  if (!env->has_result) return ChainQueryFail(ChainQueryReason::kNoResult);
  if (env->code != 0) {
    return ChainQueryFail(
        ChainQueryReason::kAbciQueryFailed,
        {std::to_string(env->code), core::OutsideText(env->log, core::kOutsideReasonBytes)});
  }
  // Standard base64 with padding; line breaks inside the text are passed over.
  std::string value;
  // Removing characters can only shorten the text, so one reservation is enough. "QUJD\nREVG"
  // becomes "QUJDREVG" and decodes to "ABCDEF"; other stray characters, blanks included, are left
  // for the decoder to judge.
  value.reserve(env->value.size());
  for (char c : env->value) {
    if (c != '\r' && c != '\n') value += c;
  }
  auto bytes = core::Base64DecodeStrict(value);
  if (!bytes) return core::Fail(core::Error::Wrap("decode query value", bytes.error()));
  return std::move(*bytes);
}

}  // namespace zelk::miner
