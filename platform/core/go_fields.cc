/*
 * Reads typed fields out of a JSON object. The getters look the key up with Find, return early on
 * an absent or null value, and check the kind before they hand anything back; failures go through
 * Refuse, which picks the wording from the options. The integer getters share one template that
 * adds the range check. GoRecord keeps a copy of an object and builds such a reader over it for
 * each call.
 */
#include "platform/core/go_fields.h"

#include <limits>

#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::core {
namespace {

using Json = nlohmann::ordered_json;

// What the kFieldKind texts say a field of a Go type must be.
std::string_view Wanted(std::string_view type) {
  if (type == "string") return "a text";
  if (type == "bool") return "a bool";
  if (type == "int32") return "a 32-bit integer";
  if (type == "int64") return "a 64-bit integer";
  if (type == "uint32") return "a 32-bit unsigned integer";
  if (type == "uint64") return "a 64-bit unsigned integer";
  if (type == "[]string") return "a list of texts";
  // Other type names are taken to be those of nested records, as Object passes them.
  return "an object";
}

}  // namespace

std::string_view GoKindOf(const Json& value) {
  switch (value.type()) {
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
    // Signed, unsigned and floating values are separate types in the library but one kind here.
    default:
      return "number";
  }
}

Error GoValueMismatch(const Json& value, std::string_view type) {
  return Error::New("json: cannot unmarshal " + std::string(GoKindOf(value)) +
                    " into Go value of type " + std::string(type));
}

Error GoFields::Refuse(std::string_view key, std::string_view kind, std::string_view type) const {
  // This form names only what was wanted, so the kind found is dropped.
  if (options_.errors == FieldErrors::kFieldKind) {
    return Error::New("json: field " + Quote(key) + " is not " + std::string(Wanted(type)));
  }
  return Error::New("json: cannot unmarshal " + std::string(kind) + " into Go struct field " +
                    record_ + "." + std::string(key) + " of type " + std::string(type));
}

Error GoFields::Mismatch(std::string_view key, const Json& value, std::string_view type) const {
  std::string kind(GoKindOf(value));
  // The number's text tells a bad value from a bad kind: 1.5 for an integer field reads "number
  // 1.5".
  if (value.is_number()) kind += " " + value.dump();
  return Refuse(key, kind, type);
}

const Json* GoFields::Find(std::string_view key) const {
  if (options_.match == KeyMatch::kExact) {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
  }
  const Json* found = nullptr;
  for (const auto& [k, v] : object_->items()) {
    // No break here, so a later match replaces an earlier one: with {"A":1,"a":2}, looking up "a"
    // gives the 2.
    if (EqualFoldASCII(k, key)) found = &v;
  }
  return found;
}

Status GoFields::Text(std::string_view key, std::string& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Fail(Refuse(key, GoKindOf(*v), "string"));
  out = v->get<std::string>();
  return {};
}

Status GoFields::Bool(std::string_view key, bool& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return Fail(Refuse(key, GoKindOf(*v), "bool"));
  out = v->get<bool>();
  return {};
}

Status GoFields::Bool(std::string_view key, std::optional<bool>& out) const {
  const Json* v = Find(key);
  // Needed although the other overload tests this too: that one succeeds on null without writing,
  // and the false in b would then be stored as if it had been read.
  if (v == nullptr || v->is_null()) return {};
  bool b = false;
  RETURN_IF_ERROR(Bool(key, b));
  out = b;
  return {};
}

// Range failures and fractions fall through to the last return, which quotes the number; a value
// that is no number is refused by its kind alone.
template <typename T>
Status GoFields::Integer(std::string_view key, T& out, std::string_view type) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  // Has to come before the next test, because is_number_integer is true for unsigned values as
  // well, and one above the int64 maximum would not survive get<int64_t>.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(u);
      return {};
    }
  } else if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    // A negative value for an unsigned T stops at is_signed; for int32, -2147483648 passes and
    // -2147483649 does not.
    if (std::numeric_limits<T>::is_signed &&
        i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
        i <= static_cast<int64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(i);
      return {};
    }
  } else if (!v->is_number()) {
    return Fail(Refuse(key, GoKindOf(*v), type));
  }
  return Fail(Mismatch(key, *v, type));
}

Status GoFields::Int32(std::string_view key, int32_t& out) const {
  return Integer(key, out, "int32");
}
Status GoFields::Int64(std::string_view key, int64_t& out) const {
  return Integer(key, out, "int64");
}
Status GoFields::Uint32(std::string_view key, uint32_t& out) const {
  return Integer(key, out, "uint32");
}
Status GoFields::Uint64(std::string_view key, uint64_t& out) const {
  return Integer(key, out, "uint64");
}

Status GoFields::TextList(std::string_view key, std::vector<std::string>& out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Fail(Refuse(key, GoKindOf(*v), "[]string"));
  // Collected apart from out, so a bad item halfway leaves the caller's list as it was.
  std::vector<std::string> items;
  for (const auto& item : *v) {
    if (item.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!item.is_string()) return Fail(Refuse(key, GoKindOf(item), "string"));
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return {};
}

// Success may carry nullptr, so callers test the pointer as well as the result. The pointer leads
// into the object being read and is valid no longer than it.
Result<const Json*> GoFields::Object(std::string_view key, std::string_view type) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) return Fail(Refuse(key, GoKindOf(*v), type));
  return v;
}

Result<GoRecord> GoRecord::Parse(std::string_view body, std::string_view type_name,
                                 size_t max_bytes) {
  ASSIGN_OR_RETURN(Json doc, ReadJson(body, max_bytes));
  // Passing the address of a local is fine because Of copies the object into the record.
  return Of(&doc, type_name);
}

Result<GoRecord> GoRecord::Of(const Json* value, std::string_view type_name) {
  GoRecord r;
  r.type_name_ = type_name;
  // The record keeps its default empty object, so later lookups find nothing and leave their
  // outputs alone.
  if (value == nullptr || value->is_null()) return r;
  if (!value->is_object()) return Fail(GoValueMismatch(*value, type_name));
  r.object_ = *value;
  return r;
}

}  // namespace zelk::core
