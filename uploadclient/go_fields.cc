/*
 * Reads typed values out of one JSON object and words each refusal the way Go's decoder does. The
 * typed readers look the key up through Raw and treat an absent key and a null alike, as success
 * with nothing written, so a default set by the caller survives. The integer readers share one
 * template that checks the range before it narrows.
 */
#include "uploadclient/go_fields.h"

#include <limits>

namespace zelk::uploadclient {

// Null would also fall through to "object", so the readers deal with null before they ask for a
// kind.
std::string_view GoKindOf(const nlohmann::ordered_json& value) {
  if (value.is_string()) return "string";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "bool";
  if (value.is_array()) return "array";
  return "object";
}

core::Error GoValueMismatch(const nlohmann::ordered_json& value, std::string_view type) {
  return core::Error::New("json: cannot unmarshal " + std::string(GoKindOf(value)) +
                          " into Go value of type " + std::string(type));
}

core::Error GoFields::Refuse(std::string_view key, std::string_view kind,
                             std::string_view type) const {
  return core::Error::New("json: cannot unmarshal " + std::string(kind) +
                          " into Go struct field " + record_ + "." + std::string(key) +
                          " of type " + std::string(type));
}

core::Error GoFields::Mismatch(std::string_view key, const nlohmann::ordered_json& value,
                               std::string_view type) const {
  std::string kind(GoKindOf(value));
  // Only a number adds its own text: 1.5 under an int32 key gives "number 1.5", while a string
  // there gives plain "string".
  if (value.is_number()) kind += " " + value.dump();
  return Refuse(key, kind, type);
}

const nlohmann::ordered_json* GoFields::Raw(std::string_view key) const {
  auto it = object_.find(key);
  // The pointer leads into the caller's document, so it must not be used after that document is
  // changed or destroyed.
  return it == object_.end() ? nullptr : &*it;
}

core::Status GoFields::Text(std::string_view key, std::string& out) const {
  const auto* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) {
    return core::Fail(Refuse(key, GoKindOf(*v), "string"));
  }
  out = v->get<std::string>();
  return {};
}

core::Status GoFields::Bool(std::string_view key, bool& out) const {
  const auto* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) {
    return core::Fail(Refuse(key, GoKindOf(*v), "bool"));
  }
  out = v->get<bool>();
  return {};
}

template <typename T>
core::Status GoFields::Integer(std::string_view key, T& out, std::string_view type) const {
  const auto* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // Compared as uint64_t, before any narrowing: 2147483648 for an int32 is above 2147483647, so
    // it skips the assignment and reaches Mismatch at the end.
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(u);
      return {};
    }
  } else if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    // The parser stores non-negative integers as unsigned, so a parsed value that gets here is
    // negative. For uint64_t is_signed is false, and -1 ends as "number -1".
    if (std::numeric_limits<T>::is_signed && i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
        i <= static_cast<int64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(i);
      return {};
    }
  } else if (!v->is_number()) {
    return core::Fail(Refuse(key, GoKindOf(*v), type));
  }
  // Numbers that don't fit end here, and so does 1e3: it is whole, but the parser holds it as
  // floating point.
  return core::Fail(Mismatch(key, *v, type));
}

core::Status GoFields::Int32(std::string_view key, int32_t& out) const {
  return Integer(key, out, "int32");
}
core::Status GoFields::Int64(std::string_view key, int64_t& out) const {
  return Integer(key, out, "int64");
}
core::Status GoFields::Uint64(std::string_view key, uint64_t& out) const {
  return Integer(key, out, "uint64");
}

core::Status GoFields::TextList(std::string_view key, std::vector<std::string>& out) const {
  const auto* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) {
    return core::Fail(Refuse(key, GoKindOf(*v), "[]string"));
  }
  // Items are gathered aside and moved over at the end, so a bad item leaves `out` untouched. A
  // good list replaces the old contents, and [] empties them.
  std::vector<std::string> items;
  for (const auto& item : *v) {
    // A null item keeps its place as an empty string: ["a", null] gives two items.
    if (item.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!item.is_string()) {
      return core::Fail(Refuse(key, GoKindOf(item), "string"));
    }
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return {};
}

core::Result<const nlohmann::ordered_json*> GoFields::Object(std::string_view key,
                                                             std::string_view type) const {
  const auto* v = Raw(key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) {
    return core::Fail(Refuse(key, GoKindOf(*v), type));
  }
  return v;
}

}  // namespace zelk::uploadclient
