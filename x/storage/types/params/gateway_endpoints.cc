/*
 * Walks the list once and stops at the first entry it refuses, comparing each trimmed URL with
 * those accepted before it.
 */
#include "x/storage/types/params/gateway_endpoints.h"

#include <string_view>

#include "platform/core/strconv.h"
#include "platform/encoding/absolute_http_url.h"
#include "x/storage/types/params/errors.h"

namespace zelk::storage {

core::Status ValidateGatewayEndpoints(const std::vector<std::string>& endpoints) {
  if (endpoints.size() > kMaxGatewayEndpoints) {
    return ParamsFail(ParamsReason::kTooManyGatewayEndpoints,
                      {std::to_string(endpoints.size()), std::to_string(kMaxGatewayEndpoints)});
  }
  // Holds views into the strings of `endpoints`, which outlive this call, so no URL is copied.
  std::vector<std::string_view> seen;
  seen.reserve(endpoints.size());
  for (const std::string& entry : endpoints) {
    std::string_view trimmed = core::TrimSpace(entry);
    if (trimmed.empty()) return ParamsFail(ParamsReason::kEmptyGatewayEndpoint);
    if (!encoding::IsAbsoluteHttpUrl(trimmed)) {
      return ParamsFail(ParamsReason::kGatewayEndpointNotHttpUrl, {entry});
    }
    // The size check above leaves at most 8 entries, so a plain scan needs no more than 28
    // comparisons in total.
    for (std::string_view earlier : seen) {
      if (earlier == trimmed) {
        return ParamsFail(ParamsReason::kGatewayEndpointListedTwice, {trimmed});
      }
    }
    seen.push_back(trimmed);
  }
  return {};
}

}  // namespace zelk::storage
