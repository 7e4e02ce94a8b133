// Fields of a JSON object read the way Go's encoding/json fills a struct: an absent key or a
// null leaves the field as it is, a value of the field's type sets it, and anything else fails
// with Go's text
//   "json: cannot unmarshal <kind> into Go struct field <Record>.<key> of type <type>"
// where <kind> is string, number, number <text> (an integer field given a fraction or a value
// out of its range), bool, array or object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/error.h"

namespace zelk::uploadclient {

class GoFields {
 public:
  // `object` must be a JSON object and outlive this reader; `record` names the Go struct.
  GoFields(const nlohmann::ordered_json& object, std::string_view record)
      : object_(object), record_(record) {}

  [[nodiscard]] core::Status Text(std::string_view key, std::string& out) const;
  [[nodiscard]] core::Status Bool(std::string_view key, bool& out) const;
  [[nodiscard]] core::Status Int32(std::string_view key, int32_t& out) const;
  [[nodiscard]] core::Status Int64(std::string_view key, int64_t& out) const;
  [[nodiscard]] core::Status Uint64(std::string_view key, uint64_t& out) const;
  [[nodiscard]] core::Status TextList(std::string_view key, std::vector<std::string>& out) const;
  // The value of a key that holds a nested record (an object), or nullptr when absent or null;
  // another kind fails as above with the record's Go type name.
  [[nodiscard]] core::Result<const nlohmann::ordered_json*> Object(std::string_view key,
                                                                   std::string_view type) const;
  // The raw value of a key, or nullptr when absent.
  const nlohmann::ordered_json* Raw(std::string_view key) const;

  // The refusal of a value of a kind ("string", "number 1.5") for a key of a Go type.
  core::Error Refuse(std::string_view key, std::string_view kind, std::string_view type) const;
  // Refuse with the value's kind, numbers with their text.
  core::Error Mismatch(std::string_view key, const nlohmann::ordered_json& value,
                       std::string_view type) const;

 private:
  template <typename T>
  core::Status Integer(std::string_view key, T& out, std::string_view type) const;

  const nlohmann::ordered_json& object_;
  std::string record_;
};

// Go's name of a JSON value's kind in unmarshal errors ("string", "number", ...).
std::string_view GoKindOf(const nlohmann::ordered_json& value);

// The refusal of a whole document that is not the record it should be:
// "json: cannot unmarshal <kind> into Go value of type <type>".
core::Error GoValueMismatch(const nlohmann::ordered_json& value, std::string_view type);

}  // namespace zelk::uploadclient
