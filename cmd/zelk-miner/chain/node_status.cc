#include "cmd/zelk-miner/chain/node_status.h"

#include <string>

#include "cmd/zelk-miner/chain/errors.h"
#include "cmd/zelk-miner/chain/json_fields.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

core::Result<std::string> DecodeNetwork(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(body, kMaxNodeStatusBytes));
  if (doc.is_null()) return std::string();
  if (!doc.is_object()) return core::Fail("json: answer is not an object");
  ASSIGN_OR_RETURN(const Json* result, ObjectFieldOf(doc, "result"));
  if (result == nullptr) return std::string();
  ASSIGN_OR_RETURN(const Json* info, ObjectFieldOf(*result, "node_info"));
  if (info == nullptr) return std::string();
  return TextFieldOf(*info, "network");
}

}  // namespace

core::Result<std::string> ReadNodeStatusNetwork(int http_status, std::string_view body) {
  if (http_status != 200) {
    return ChainQueryFail(ChainQueryReason::kNodeStatusHttp, {std::to_string(http_status)});
  }
  auto network = DecodeNetwork(body);
  if (!network) return core::Fail(core::Error::Wrap("decode node status", network.error()));
  if (network->empty()) return ChainQueryFail(ChainQueryReason::kNoNetworkId);
  return std::move(*network);
}

}  // namespace zelk::miner
