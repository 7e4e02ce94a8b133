// JSON text as Go's encoding/json writes it, for replies that Go clients and tools compare:
// object keys in ascending byte order (nlohmann::json keeps its objects sorted), no spaces,
// <, > and & inside strings as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, and invalid UTF-8 as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::core {

std::string GoJson(const nlohmann::json& value);
// The same for a value whose objects keep their insertion order (records written in their
// declared field order).
std::string GoJsonOrdered(const nlohmann::ordered_json& value);

}  // namespace zelk::core
