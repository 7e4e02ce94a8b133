// Gateway records as the query mode holds them: generic JSON values in which objects keep
// their members sorted by key (Go's map[string]any), lists, texts, booleans and null stay as
// they are, and every number is a double (so an integer above 2^53 is rounded).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

// Reads one JSON document from outside (core::ReadJson's limits) into the generic form.
core::Result<nlohmann::json> ReadGenericValue(std::string_view text);

// Go's %v of a generic value: a text without quotes, true or false, "<nil>" for null, a number
// as core::FormatFloatV, a list as "[a b]", an object as "map[k:v k2:v2]".
std::string GenericValueText(const nlohmann::json& v);

}  // namespace zelk::miner
