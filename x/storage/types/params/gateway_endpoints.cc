#include "x/storage/types/params/gateway_endpoints.h"

#include <string_view>

#include "platform/core/strconv.h"
#include "platform/encoding/absolute_http_url.h"

namespace zelk::storage {

core::Status ValidateGatewayEndpoints(const std::vector<std::string>& endpoints) {
  if (endpoints.size() > kMaxGatewayEndpoints) {
    return core::Fail("gateway_endpoints has " + std::to_string(endpoints.size()) +
                      " entries, at most " + std::to_string(kMaxGatewayEndpoints) + " allowed");
  }
  std::vector<std::string_view> seen;
  seen.reserve(endpoints.size());
  for (const std::string& entry : endpoints) {
    std::string_view trimmed = core::TrimSpace(entry);
    if (trimmed.empty()) return core::Fail("gateway_endpoints contains an empty entry");
    if (!encoding::IsAbsoluteHttpUrl(trimmed)) {
      return core::Fail("gateway endpoint " + core::Quote(entry) +
                        " must be an absolute http(s) URL");
    }
    for (std::string_view earlier : seen) {
      if (earlier == trimmed) {
        return core::Fail("gateway endpoint " + core::Quote(trimmed) + " is listed twice");
      }
    }
    seen.push_back(trimmed);
  }
  return {};
}

}  // namespace zelk::storage
