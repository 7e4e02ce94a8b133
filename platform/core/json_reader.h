// The one reader of JSON text that comes from outside the process (gateway and node replies,
// peer messages, files). It refuses a text longer than a byte limit before reading it, and a
// document nested deeper than kMaxJsonDepth before any nested value is built, so that neither
// memory nor the recursion of copying and destroying values grows with hostile input.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::core {

// Arrays and objects inside one another: `[]` is one level, `[[]]` two. Every document the
// system reads nests a handful of levels; this leaves room for any schema to come.
inline constexpr size_t kMaxJsonDepth = 64;
// The byte limit a caller gets unless it names its own.
inline constexpr size_t kDefaultMaxJsonBytes = size_t{16} << 20;

inline constexpr ErrorKind kJsonSyntax{"json", 1};
inline constexpr ErrorKind kJsonTooDeep{"json", 2};
inline constexpr ErrorKind kJsonTooLarge{"json", 3};

// Reads one JSON document (object keys in document order). Errors, each of its kind above:
// "invalid JSON" (not one well-formed document, or text after it),
// "JSON nested deeper than 64 levels",
// "JSON text of <n> bytes is over the limit of <max_bytes> bytes".
[[nodiscard]] Result<nlohmann::ordered_json> ReadJson(std::string_view text,
                                                      size_t max_bytes = kDefaultMaxJsonBytes);

}  // namespace zelk::core
