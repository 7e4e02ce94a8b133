/*
 * Converts between a message object and its JSON forms with no code per message type. A field's
 * value lives at the object's address plus the offset in its table entry, and its name sits at the
 * same index in the table's parallel list of names. Writing walks the table, so keys are added in
 * table order; reading walks the JSON object's keys and searches the table for each. The field's
 * shape picks the path, then its type picks the conversion. Nested messages recurse through their
 * own ToJson and FromJson, and the first read error ends the reading.
 */
#include "platform/proto/table_json.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"

namespace zelk::proto {
namespace {

using table_internal::As;
using table_internal::AsMutable;
using table_internal::EnumAt;

// Copies the number bytewise, as the field's own enum type is not known here. The storage at `p`
// must be as wide as an int32_t.
void SetEnumAt(void* p, int32_t n) { std::memcpy(p, &n, sizeof n); }

const void* FieldAt(const void* message, const FieldInfo& f) {
  return static_cast<const char*>(message) + f.offset;
}

void* FieldAt(void* message, const FieldInfo& f) { return static_cast<char*>(message) + f.offset; }

// The Json of one value (a singular field or one element) at `v`.
Json ValueJson(const FieldInfo& f, const void* v, JsonStyle style) {
  switch (f.type) {
    case FieldType::kInt32:
    case FieldType::kSint32:
    case FieldType::kSfixed32:
      return Json(As<int32_t>(v));
    case FieldType::kUint32:
    case FieldType::kFixed32:
      return Json(As<uint32_t>(v));
    case FieldType::kInt64:
    case FieldType::kSint64:
    case FieldType::kSfixed64:
      // The style decides the form: -5 is the number -5 under kPlain and the string "-5" under
      // kProto, since many JSON readers hold numbers as doubles and lose digits of wide integers.
      return JsonInt64(As<int64_t>(v), style);
    case FieldType::kUint64:
    case FieldType::kFixed64:
      return JsonUint64(As<uint64_t>(v), style);
    case FieldType::kBool:
      return Json(As<bool>(v));
    case FieldType::kFloat:
      return JsonFloat(As<float>(v));
    case FieldType::kDouble:
      return JsonDouble(As<double>(v));
    case FieldType::kString:
      return Json(As<std::string>(v));
    case FieldType::kBytes:
      return JsonBytes(As<core::Bytes>(v));
    case FieldType::kBigInt:
      // The storage differs by shape: a singular field is a BigIntField, which may be absent,
      // while a list element is a bare core::BigInt. The cast must match, or the bytes are read as
      // the wrong type.
      return f.shape == FieldShape::kSingular ? JsonBigInt(As<BigIntField>(v))
                                              : JsonBigInt(As<core::BigInt>(v));
    case FieldType::kEnum: {
      const int32_t n = EnumAt(v);
      return JsonEnum(n, EnumName(*f.enum_table, n), style);
    }
    case FieldType::kMessage:
      return f.ops->message(v)->ToJson(style);
  }
  return Json();
}

// True when a singular scalar holds its zero value, which the JSON forms leave out.
bool IsZero(const FieldInfo& f, const void* v) {
  switch (f.type) {
    case FieldType::kInt32:
    case FieldType::kSint32:
    case FieldType::kSfixed32:
      return As<int32_t>(v) == 0;
    case FieldType::kUint32:
    case FieldType::kFixed32:
      return As<uint32_t>(v) == 0;
    case FieldType::kInt64:
    case FieldType::kSint64:
    case FieldType::kSfixed64:
      return As<int64_t>(v) == 0;
    case FieldType::kUint64:
    case FieldType::kFixed64:
      return As<uint64_t>(v) == 0;
    case FieldType::kBool:
      return !As<bool>(v);
    case FieldType::kFloat:
      // The comparison is by value, so a negative zero counts as zero and is left out, while a NaN
      // is unequal to 0 and is written.
      return As<float>(v) == 0;
    case FieldType::kDouble:
      return As<double>(v) == 0;
    case FieldType::kString:
      return As<std::string>(v).empty();
    case FieldType::kBytes:
      return As<core::Bytes>(v).empty();
    case FieldType::kEnum:
      return EnumAt(v) == 0;
    case FieldType::kBigInt:
    case FieldType::kMessage:
      return false;  // always written
  }
  return false;
}

// VisitElementType calls the lambda with the C++ element type, or with void when only the field's
// ops can handle the list. The branch is chosen at compile time, so the vector cast exists only
// for real element types.
size_t SequenceSize(const FieldInfo& f, const void* v) {
  return VisitElementType(f.type, [&]<typename T>() -> size_t {
    if constexpr (std::is_void_v<T>) {
      return f.ops->size(v);
    } else {
      return As<std::vector<T>>(v).size();
    }
  });
}

Json SequenceJson(const FieldInfo& f, const void* v, JsonStyle style) {
  // Starts as an array, so a list without elements gives [] and not null.
  Json a = Json::array();
  VisitElementType(f.type, [&]<typename T>() {
    if constexpr (std::is_void_v<T>) {
      for (size_t i = 0, n = f.ops->size(v); i < n; ++i) {
        a.push_back(ValueJson(f, f.ops->at(v, i), style));
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      // std::vector<bool> has no element addresses.
      for (bool e : As<std::vector<bool>>(v)) a.push_back(Json(e));
    } else {
      for (const T& e : As<std::vector<T>>(v)) a.push_back(ValueJson(f, &e, style));
    }
  });
  return a;
}

// Reads Json `j` into one value at `v` (a singular field or a new element). `field` names it in
// error texts.
core::Status ReadValue(const FieldInfo& f, std::string_view field, const Json& j, void* v) {
  switch (f.type) {
    case FieldType::kInt32:
    case FieldType::kSint32:
    case FieldType::kSfixed32:
      return ReadJsonInt32(j, field, AsMutable<int32_t>(v));
    case FieldType::kUint32:
    case FieldType::kFixed32:
      return ReadJsonUint32(j, field, AsMutable<uint32_t>(v));
    case FieldType::kInt64:
    case FieldType::kSint64:
    case FieldType::kSfixed64:
      return ReadJsonInt64(j, field, AsMutable<int64_t>(v));
    case FieldType::kUint64:
    case FieldType::kFixed64:
      return ReadJsonUint64(j, field, AsMutable<uint64_t>(v));
    case FieldType::kBool:
      return ReadJsonBool(j, field, AsMutable<bool>(v));
    case FieldType::kFloat:
      return ReadJsonFloat(j, field, AsMutable<float>(v));
    case FieldType::kDouble:
      return ReadJsonDouble(j, field, AsMutable<double>(v));
    case FieldType::kString:
      return ReadJsonString(j, field, AsMutable<std::string>(v));
    case FieldType::kBytes:
      return ReadJsonBytes(j, field, AsMutable<core::Bytes>(v));
    case FieldType::kBigInt:
      return f.shape == FieldShape::kSingular
                 ? ReadJsonBigInt(j, field, AsMutable<BigIntField>(v))
                 : ReadJsonBigInt(j, field, AsMutable<core::BigInt>(v));
    case FieldType::kEnum: {
      // Starts from the stored number, so if the reader succeeds without assigning `n`, the write
      // back changes nothing. After an error the field is not written at all.
      int32_t n = EnumAt(v);
      RETURN_IF_ERROR(ReadJsonEnum(j, field, *f.enum_table, n));
      SetEnumAt(v, n);
      return {};
    }
    case FieldType::kMessage:
      // The nested message reads itself, so `field` is not passed on to it.
      return f.ops->mutable_message(v)->FromJson(j);
  }
  return {};
}

// Replaces the list instead of adding to it. The old elements are dropped before `j` is looked at,
// so they are gone even when `j` turns out not to be an array. When an element fails, those read
// before it stay.
core::Status ReadSequence(const FieldInfo& f, std::string_view field, const Json& j, void* v) {
  return VisitElementType(f.type, [&]<typename T>() -> core::Status {
    if constexpr (std::is_void_v<T>) {
      // Elements whose type only the generated code knows are read in place; a failed one is
      // dropped again.
      f.ops->truncate(v, 0);
      return ReadJsonArray(j, field, [&](const Json& e) -> core::Status {
        // The size is taken before the append. With two elements held, the append makes three, and
        // a failure cuts the list back to two.
        const size_t n = f.ops->size(v);
        core::Status s = ReadValue(f, field, e, f.ops->append(v));
        if (!s) f.ops->truncate(v, n);
        return s;
      });
    } else {
      auto& out = AsMutable<std::vector<T>>(v);
      out.clear();
      return ReadJsonArray(j, field, [&](const Json& e) -> core::Status {
        // Each element is read into a local and added only on success. This also serves
        // std::vector<bool>, whose packed elements could not be handed to ReadValue by address.
        T element{};
        RETURN_IF_ERROR(ReadValue(f, field, e, &element));
        out.push_back(std::move(element));
        return {};
      });
    }
  });
}

}  // namespace

Json TableToJson(const void* message, const MessageTable& table, JsonStyle style) {
  Json j = Json::object();
  for (size_t i = 0; i < table.fields.size(); ++i) {
    const FieldInfo& f = table.fields[i];
    const std::string key(table.names[i].name);
    const void* v = FieldAt(message, f);
    switch (f.shape) {
      case FieldShape::kRepeated:
      case FieldShape::kRepeatedByValue:
        // A list with elements is written in every style. An empty one gives [] under kProtoAll,
        // null under kPlain if its shape is kRepeatedByValue, and otherwise no key.
        if (SequenceSize(f, v) != 0) {
          j[key] = SequenceJson(f, v, style);
        } else if (style == JsonStyle::kProtoAll) {
          j[key] = Json::array();
        } else if (f.shape == FieldShape::kRepeatedByValue && style == JsonStyle::kPlain) {
          // Written as null when empty, as Go writes an empty slice.
          j[key] = nullptr;
        }
        break;
      case FieldShape::kNullable:
        // Presence decides here, not content: a message that is present but holds only zero values
        // is still written.
        if (const Message* m = f.ops->message(v)) {
          j[key] = m->ToJson(style);
        } else if (style == JsonStyle::kProtoAll) {
          j[key] = nullptr;
        }
        break;
      case FieldShape::kSingular:
        // Big integers and held messages are never zero to IsZero, so they are written in every
        // style. Other values at zero appear only under kProtoAll.
        if (style == JsonStyle::kProtoAll || !IsZero(f, v)) j[key] = ValueJson(f, v, style);
        break;
    }
  }
  return j;
}

core::Status TableFromJson(const Json& j, void* message, const MessageTable& table) {
  // A null document is accepted and leaves the message as it was.
  if (j.is_null()) return {};
  if (!j.is_object()) return std::unexpected(JsonNotObject(table.full_name));
  // Fields are stored as their keys come up. Those the JSON does not name keep their present
  // values, and those stored before an error are not rolled back.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    size_t i = 0;
    // Either the schema name or the lowerCamel name matches. Ending with `i` at the table's size
    // means that neither did for any field, which is refused as an unknown key.
    while (i < table.names.size() && key != table.names[i].name &&
           key != table.names[i].json_name) {
      ++i;
    }
    if (i == table.names.size()) return std::unexpected(UnknownJsonField(table.full_name, key));
    // Given both "r_leaf" and "rLeaf", the "r_leaf" entry is skipped without its value being
    // checked, whichever comes first. Where both names are the same, the key equals json_name and
    // is never skipped.
    const Message::FieldNames& names = table.names[i];
    // Given under both names, the lowerCamel name wins.
    if (key != names.json_name && j.contains(std::string(names.json_name))) continue;
    const FieldInfo& f = table.fields[i];
    const Json& v = it.value();
    void* at = FieldAt(message, f);
    switch (f.shape) {
      case FieldShape::kRepeated:
      case FieldShape::kRepeatedByValue:
        RETURN_IF_ERROR(ReadSequence(f, names.name, v, at));
        break;
      case FieldShape::kNullable:
        // Null is tested before mutable_message is called, so it leaves a nullable field as it
        // was, present or absent.
        if (!v.is_null()) RETURN_IF_ERROR(f.ops->mutable_message(at)->FromJson(v));
        break;
      case FieldShape::kSingular:
        RETURN_IF_ERROR(ReadValue(f, names.name, v, at));
        break;
    }
  }
  return {};
}

}  // namespace zelk::proto
