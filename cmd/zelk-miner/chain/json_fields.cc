/*
 * Finds one member of a JSON object by name and turns it into a text, an integer or a nested
 * record. The typed readers share one lookup that gives nullptr for a missing or null member, so
 * each of them settles absence first, then the kind, then converts.
 */
#include "cmd/zelk-miner/chain/json_fields.h"

#include <limits>

#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

std::unexpected<core::Error> WrongKind(std::string_view name, std::string_view want) {
  return core::Fail("json: field " + core::Quote(name) + " is not " + std::string(want));
}

}  // namespace

const Json* FieldOf(const Json& object, std::string_view name) {
  const Json* found = nullptr;
  // The scan does not stop at the first match, so {"code":1,"Code":2} reads as 2.
  for (const auto& [key, value] : object.items()) {
    if (core::EqualFoldASCII(key, name)) found = &value;
  }
  // A null that matches last also hides an earlier value: {"code":5,"CODE":null} counts as absent.
  return found != nullptr && found->is_null() ? nullptr : found;
}

core::Result<std::string> TextFieldOf(const Json& object, std::string_view name) {
  const Json* v = FieldOf(object, name);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return WrongKind(name, "a text");
  return v->get<std::string>();
}

core::Result<int64_t> Int64FieldOf(const Json& object, std::string_view name) {
  const Json* v = FieldOf(object, name);
  if (v == nullptr) return int64_t{0};
  // nlohmann calls unsigned numbers integers too; the second test leaves them to the bounded
  // branch below, where 9223372036854775808 is refused.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return int64_t(v->get<uint64_t>());
  }
  return WrongKind(name, "a 64-bit integer");
}

core::Result<uint32_t> Uint32FieldOf(const Json& object, std::string_view name) {
  const Json* v = FieldOf(object, name);
  if (v == nullptr) return uint32_t{0};
  // The kind test already refuses -1 and 1.0; the bound refuses 4294967296.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    return uint32_t(v->get<uint64_t>());
  }
  return WrongKind(name, "a 32-bit unsigned integer");
}

core::Result<const Json*> ObjectFieldOf(const Json& object, std::string_view name) {
  const Json* v = FieldOf(object, name);
  if (v != nullptr && !v->is_object()) return WrongKind(name, "an object");
  return v;
}

}  // namespace zelk::miner
