#include "cmd/zelk-miner/chain/abci_query_wire.h"

#include <string>

#include "cmd/zelk-miner/chain/errors.h"
#include "cmd/zelk-miner/chain/json_fields.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

struct RpcError {
  int64_t code = 0;
  std::string message;
};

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
  RETURN_IF_ERROR(TextFieldOf(doc, "jsonrpc"));
  RETURN_IF_ERROR(Int64FieldOf(doc, "id"));
  ASSIGN_OR_RETURN(const Json* error, ObjectFieldOf(doc, "error"));
  if (error != nullptr) {
    env.has_error = true;
    ASSIGN_OR_RETURN(env.error.code, Int64FieldOf(*error, "code"));
    ASSIGN_OR_RETURN(env.error.message, TextFieldOf(*error, "message"));
  }
  ASSIGN_OR_RETURN(const Json* result, ObjectFieldOf(doc, "result"));
  if (result != nullptr) {
    env.has_result = true;
    ASSIGN_OR_RETURN(const Json* response, ObjectFieldOf(*result, "response"));
    if (response != nullptr) {
      ASSIGN_OR_RETURN(env.code, Uint32FieldOf(*response, "code"));
      ASSIGN_OR_RETURN(env.log, TextFieldOf(*response, "log"));
      ASSIGN_OR_RETURN(env.value, TextFieldOf(*response, "value"));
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
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = "abci_query";
  request["params"] = std::move(params);
  return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

core::Result<core::Bytes> ReadAbciQueryAnswer(int http_status, std::string_view body) {
  if (http_status != 200) {
    return ChainQueryFail(ChainQueryReason::kRpcHttpStatus, {std::to_string(http_status)});
  }
  auto env = DecodeEnvelope(body);
  if (!env) return core::Fail(core::Error::Wrap("decode rpc response", env.error()));
  if (env->has_error) {
    return ChainQueryFail(ChainQueryReason::kRpcError,
                          {std::to_string(env->error.code), env->error.message});
  }
  if (!env->has_result) return ChainQueryFail(ChainQueryReason::kNoResult);
  if (env->code != 0) {
    return ChainQueryFail(ChainQueryReason::kAbciQueryFailed,
                          {std::to_string(env->code), env->log});
  }
  // Standard base64 with padding; line breaks inside the text are passed over.
  std::string value;
  value.reserve(env->value.size());
  for (char c : env->value) {
    if (c != '\r' && c != '\n') value += c;
  }
  auto bytes = core::Base64DecodeStrict(value);
  if (!bytes) return core::Fail(core::Error::Wrap("decode query value", bytes.error()));
  return std::move(*bytes);
}

}  // namespace zelk::miner
