// The check of a parameter set's gateway list: at most 8 base URLs, each an absolute http(s)
// URL, none empty and none listed twice.
#pragma once

#include <string>
#include <vector>

#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr size_t kMaxGatewayEndpoints = 8;

// Errors, the first that applies:
//   more than 8 entries: "gateway_endpoints has %d entries, at most %d allowed";
//   then per entry, in list order, after trimming Unicode white space:
//   "gateway_endpoints contains an empty entry";
//   "gateway endpoint %q must be an absolute http(s) URL" (quoting the untrimmed entry);
//   "gateway endpoint %q is listed twice" (quoting the trimmed text; exact byte comparison).
// An empty list passes.
core::Status ValidateGatewayEndpoints(const std::vector<std::string>& endpoints);

}  // namespace zelk::storage
