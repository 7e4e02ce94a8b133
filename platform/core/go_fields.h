// Fields of a JSON object read the way Go's encoding/json fills a struct: a key matches a
// field's name without regard to ASCII case (the last matching key wins; KeyMatch::kExact
// for a reader that wants the key as written), an absent key or a null leaves the field as it
// is, a value of the field's type sets it, and anything else fails. Integer fields take
// integer literals within their range only ("1.5", "1e2" and out-of-range values fail).
//
// Two error texts, chosen per reader:
//   kUnmarshal  "json: cannot unmarshal <kind> into Go struct field <Record>.<key> of type
//               <type>", Go's own, where <kind> is string, number, number <text> (an integer
//               field given a fraction or a value out of its range), bool, array or object;
//   kFieldKind  "json: field \"<key>\" is not <a text | a bool | a 32-bit integer | a 64-bit
//               integer | a 32-bit unsigned integer | a 64-bit unsigned integer | a list of
//               texts | an object>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/error.h"
#include "platform/core/json_reader.h"

namespace zelk::core {

enum class KeyMatch { kFoldCase, kExact };
enum class FieldErrors { kUnmarshal, kFieldKind };

struct GoFieldsOptions {
  KeyMatch match = KeyMatch::kFoldCase;
  FieldErrors errors = FieldErrors::kUnmarshal;
};

class GoFields {
 public:
  // `object` must be a JSON object and outlive this reader; `record` names the Go struct in
  // kUnmarshal texts.
  GoFields(const nlohmann::ordered_json& object, std::string_view record,
           GoFieldsOptions options = {})
      : object_(&object), record_(record), options_(options) {}

  [[nodiscard]] Status Text(std::string_view key, std::string& out) const;
  [[nodiscard]] Status Bool(std::string_view key, bool& out) const;
  [[nodiscard]] Status Bool(std::string_view key, std::optional<bool>& out) const;
  [[nodiscard]] Status Int32(std::string_view key, int32_t& out) const;
  [[nodiscard]] Status Int64(std::string_view key, int64_t& out) const;
  [[nodiscard]] Status Uint32(std::string_view key, uint32_t& out) const;
  [[nodiscard]] Status Uint64(std::string_view key, uint64_t& out) const;
  // A list of texts; a null item is the empty text.
  [[nodiscard]] Status TextList(std::string_view key, std::vector<std::string>& out) const;
  // The value of a key that holds a nested record (an object), or nullptr when absent or null;
  // another kind fails with `type` as the record's Go type name.
  [[nodiscard]] Result<const nlohmann::ordered_json*> Object(std::string_view key,
                                                             std::string_view type) const;
  // The raw value of the matching key (a null included), or nullptr when absent.
  const nlohmann::ordered_json* Find(std::string_view key) const;

  // The refusal of a value of a kind ("string", "number 1.5") for a key of a Go type.
  Error Refuse(std::string_view key, std::string_view kind, std::string_view type) const;
  // Refuse with the value's kind, numbers with their text.
  Error Mismatch(std::string_view key, const nlohmann::ordered_json& value,
                 std::string_view type) const;

 private:
  template <typename T>
  Status Integer(std::string_view key, T& out, std::string_view type) const;

  const nlohmann::ordered_json* object_;
  std::string record_;
  GoFieldsOptions options_;
};

// Go's name of a JSON value's kind in unmarshal errors: "string", "number", "bool", "array",
// "object" or "null".
std::string_view GoKindOf(const nlohmann::ordered_json& value);

// The refusal of a whole document that is not the record it should be:
// "json: cannot unmarshal <kind> into Go value of type <type>".
Error GoValueMismatch(const nlohmann::ordered_json& value, std::string_view type);

// A decoded record that owns its document: the fields of an object read as GoFields reads
// them (keys matched without regard to case, kUnmarshal texts).
class GoRecord {
 public:
  // Reads `body` (through ReadJson, up to `max_bytes`); a top-level null is an empty record,
  // any other value than an object fails with GoValueMismatch of `type_name`.
  static Result<GoRecord> Parse(std::string_view body, std::string_view type_name,
                                size_t max_bytes = kDefaultMaxJsonBytes);
  // A record over a nested value (null or absent: empty).
  static Result<GoRecord> Of(const nlohmann::ordered_json* value, std::string_view type_name);

  // A reader of the record's fields; it lives no longer than the record.
  GoFields Fields() const { return GoFields(object_, type_name_); }
  Status String(std::string_view key, std::string& out) const { return Fields().Text(key, out); }
  Status Uint64(std::string_view key, uint64_t& out) const { return Fields().Uint64(key, out); }
  Status Uint32(std::string_view key, uint32_t& out) const { return Fields().Uint32(key, out); }
  Status Int64(std::string_view key, int64_t& out) const { return Fields().Int64(key, out); }
  Status Int32(std::string_view key, int32_t& out) const { return Fields().Int32(key, out); }
  Status Bool(std::string_view key, std::optional<bool>& out) const {
    return Fields().Bool(key, out);
  }
  const nlohmann::ordered_json* Find(std::string_view key) const { return Fields().Find(key); }

 private:
  GoRecord() = default;
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
  std::string type_name_;
};

}  // namespace zelk::core
