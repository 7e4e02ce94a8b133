// Reading the members of a node's JSON answers the way the node's own clients decode them into
// records: a key matches a field's name in any letter case (the last matching key wins), a
// missing key or a null leaves the field at its zero value, unknown keys are passed over, and a
// value of the wrong kind fails the whole answer. Integer fields take integer literals only
// ("1.0" and "1e2" are refused) within the field's range.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

using Json = nlohmann::ordered_json;

// The member of `object` that a field named `name` reads, or nullptr when there is none or it
// is null. `object` must be an object.
const Json* FieldOf(const Json& object, std::string_view name);

// The field's value; its zero value when absent. Errors name the field and the kind wanted:
// "json: field \"code\" is not a 32-bit unsigned integer".
[[nodiscard]] core::Result<std::string> TextFieldOf(const Json& object, std::string_view name);
[[nodiscard]] core::Result<int64_t> Int64FieldOf(const Json& object, std::string_view name);
[[nodiscard]] core::Result<uint32_t> Uint32FieldOf(const Json& object, std::string_view name);
// The nested record, or nullptr when absent; an error when present and not an object.
[[nodiscard]] core::Result<const Json*> ObjectFieldOf(const Json& object, std::string_view name);

}  // namespace zelk::miner
