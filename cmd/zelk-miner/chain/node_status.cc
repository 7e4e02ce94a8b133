#include "cmd/zelk-miner/chain/node_status.h"

#include <string>

#include "cmd/zelk-miner/chain/errors.h"
#include "platform/core/go_fields.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

using Json = nlohmann::ordered_json;

// Read as the node's own clients decode it, with their short field errors.
constexpr core::GoFieldsOptions kStatusFields{.errors = core::FieldErrors::kFieldKind};

core::Result<std::string> DecodeNetwork(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(body, kMaxNodeStatusBytes));
  if (doc.is_null()) return std::string();
  if (!doc.is_object()) return core::Fail("json: answer is not an object");
  ASSIGN_OR_RETURN(const Json* result,
                   core::GoFields(doc, "", kStatusFields).Object("result", "object"));
  if (result == nullptr) return std::string();
  ASSIGN_OR_RETURN(const Json* info,
                   core::GoFields(*result, "", kStatusFields).Object("node_info", "object"));
  if (info == nullptr) return std::string();
  std::string network;
  RETURN_IF_ERROR(core::GoFields(*info, "", kStatusFields).Text("network", network));
  return network;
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
