/*
 * Reads typed fields out of one JSON object and words the failures as Go's decoder does. Parse
 * turns the text into a document and hands it to Of, which keeps its own copy of the object; the
 * typed getters then look their key up through Find and write to the caller's variable only once
 * the value has passed its type and range checks. A getter that fails leaves that variable
 * untouched, but fields read before it keep their new values.
 */
#include "cmd/zelk-miner/core/json_fields.h"

#include <limits>

#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {

using Json = nlohmann::ordered_json;

std::string_view JsonKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    // The library holds signed, unsigned and floating numbers as separate types; all of them land
    // here under one name.
    default:
      return "number";
  }
}

namespace {

// The number's text as the document held it, for error texts ("number -1", "number 1.5").
std::string NumberText(const Json& v) { return "number " + v.dump(); }

}  // namespace

core::Result<JsonRecord> JsonRecord::Parse(std::string_view body, std::string_view type_name) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(body));
  // Passing the address of a local is fine because Of copies the object before it returns.
  return Of(&doc, type_name);
}

core::Result<JsonRecord> JsonRecord::Of(const Json* value, std::string_view type_name) {
  JsonRecord r;
  r.type_name_ = type_name;
  if (value == nullptr || value->is_null()) {
    r.object_ = Json::object();
    return r;
  }
  if (!value->is_object()) {
    return core::Fail("json: cannot unmarshal " + std::string(JsonKind(*value)) +
                      " into Go value of type " + std::string(type_name));
  }
  r.object_ = *value;
  return r;
}

const Json* JsonRecord::Find(std::string_view key) const {
  const Json* found = nullptr;
  for (const auto& [k, v] : object_.items()) {
    // No early exit: a later match replaces an earlier one, so with "Size" then "size" a lookup of
    // "size" gives the second. The pointer refers into object_ and is valid only while this record
    // lives unchanged.
    if (core::EqualFoldASCII(k, key)) found = &v;
  }
  return found;
}

core::Error JsonRecord::TypeError(std::string_view key, const Json& v,
                                  std::string_view go_type) const {
  // The digits appear only when the target is numeric: 1.5 read as uint32 reports "number 1.5",
  // while 5 read as a string reports just "number".
  const std::string kind =
      v.is_number() && go_type != "string" && go_type != "bool" ? NumberText(v)
                                                               : std::string(JsonKind(v));
  return core::Error::New("json: cannot unmarshal " + kind + " into Go struct field " +
                          type_name_ + "." + std::string(key) + " of type " +
                          std::string(go_type));
}

core::Status JsonRecord::String(std::string_view key, std::string& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return core::Fail(TypeError(key, *v, "string"));
  out = v->get<std::string>();
  return {};
}

core::Status JsonRecord::Uint64(std::string_view key, uint64_t& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  // Negative and fractional values are not held as unsigned, so -1 fails here instead of wrapping
  // to a huge number.
  if (!v->is_number_unsigned()) return core::Fail(TypeError(key, *v, "uint64"));
  out = v->get<uint64_t>();
  return {};
}

core::Status JsonRecord::Uint32(std::string_view key, uint32_t& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  // Compared at 64 bits before narrowing: 4294967296 fails, where a bare cast would store 0.
  if (!v->is_number_unsigned() || v->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return core::Fail(TypeError(key, *v, "uint32"));
  }
  out = static_cast<uint32_t>(v->get<uint64_t>());
  return {};
}

core::Status JsonRecord::Int64(std::string_view key, int64_t& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  // This branch must come first, since is_number_integer is also true for unsigned values:
  // 9223372036854775808 would pass the check below and turn negative.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return core::Fail(TypeError(key, *v, "int64"));
    }
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  if (!v->is_number_integer()) return core::Fail(TypeError(key, *v, "int64"));
  out = v->get<int64_t>();
  return {};
}

core::Status JsonRecord::Int32(std::string_view key, int32_t& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  int64_t wide = 0;
  // Int64's own error is dropped so that the message names int32, the type asked for. A failed
  // read ends the condition before `wide` is looked at.
  if (!Int64(key, wide) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max()) {
    return core::Fail(TypeError(key, *v, "int32"));
  }
  out = static_cast<int32_t>(wide);
  return {};
}

core::Status JsonRecord::Bool(std::string_view key, std::optional<bool>& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return core::Fail(TypeError(key, *v, "bool"));
  out = v->get<bool>();
  return {};
}

}  // namespace zelk::miner
