// Reading the fields of a gateway's JSON record the way Go's encoding/json fills a struct:
// keys matched without regard to ASCII case (the last match wins), missing keys and null
// values leave the field as it was, a value of the wrong JSON type fails the whole record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/error.h"

namespace zelk::miner {

// Go's name of a JSON value's kind in decoding errors: "object", "array", "string", "bool",
// "null" or "number".
std::string_view JsonKind(const nlohmann::ordered_json& v);

// A decoded record: the object and the Go type name used in error texts.
class JsonRecord {
 public:
  // Reads `body` (through core::ReadJson); a top-level null is an empty record, any other
  // value than an object fails with "json: cannot unmarshal <kind> into Go value of type
  // <type_name>".
  static core::Result<JsonRecord> Parse(std::string_view body, std::string_view type_name);
  // A record over a nested value (null or absent: empty).
  static core::Result<JsonRecord> Of(const nlohmann::ordered_json* value,
                                     std::string_view type_name);

  // Errors: "json: cannot unmarshal <kind> into Go struct field <type>.<key> of type <t>".
  core::Status String(std::string_view key, std::string& out) const;
  core::Status Uint64(std::string_view key, uint64_t& out) const;
  core::Status Uint32(std::string_view key, uint32_t& out) const;
  core::Status Int64(std::string_view key, int64_t& out) const;
  core::Status Int32(std::string_view key, int32_t& out) const;
  core::Status Bool(std::string_view key, std::optional<bool>& out) const;
  // The raw value of the last matching key, or nullptr.
  const nlohmann::ordered_json* Find(std::string_view key) const;

 private:
  core::Error TypeError(std::string_view key, const nlohmann::ordered_json& v,
                        std::string_view go_type) const;
  nlohmann::ordered_json object_;
  std::string type_name_;
};

}  // namespace zelk::miner
