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

// What a caller may watch while a document is read: arrays and objects as they open and
// close, and each member key as it comes (a reader that refuses a member named twice needs
// the keys in order, which the finished value no longer holds: it keeps the last one).
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void OpenObject() {}
  virtual void OpenArray() {}
  virtual void Close() {}
  virtual void Key(std::string_view key) { (void)key; }
};

// Reads one JSON document (object keys in document order; of a key named twice in one object,
// the last value). Errors, each of its kind above:
// "invalid JSON" (not one well-formed document, or text after it),
// "JSON nested deeper than 64 levels",
// "JSON text of <n> bytes is over the limit of <max_bytes> bytes".
[[nodiscard]] Result<nlohmann::ordered_json> ReadJson(std::string_view text,
                                                      size_t max_bytes = kDefaultMaxJsonBytes,
                                                      JsonEvents* events = nullptr);
// The same reader, limits and errors for callers that hold documents as nlohmann::json, whose
// objects keep their keys sorted.
[[nodiscard]] Result<nlohmann::json> ReadSortedJson(std::string_view text,
                                                    size_t max_bytes = kDefaultMaxJsonBytes,
                                                    JsonEvents* events = nullptr);

}  // namespace zelk::core
