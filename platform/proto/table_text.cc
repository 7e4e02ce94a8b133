/*
 * Renders a message as text by walking its field table once and appending each field to a single
 * string. Lists go through AppendSequence, which adds one named entry per element; other fields go
 * straight to AppendValue. The `always` flag carries the difference between them: a singular
 * scalar at zero is dropped, but an element at zero must be kept or the list would look shorter.
 * Nested messages are rendered by their own String and then embedded.
 */
#include "platform/proto/table_text.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/core/bigint.h"
#include "platform/proto/text_format.h"

namespace zelk::proto {
namespace {

using table_internal::As;
using table_internal::EnumAt;

// Appends one value at `v`; `always` is false for a singular scalar, which is left out when zero.
void AppendValue(std::string& out, std::string_view name, const FieldInfo& f, const void* v,
                 bool always) {
  switch (f.type) {
    case FieldType::kInt32:
    case FieldType::kSint32:
    case FieldType::kSfixed32:
      if (always || As<int32_t>(v) != 0) text::AppendSignedField(out, name, As<int32_t>(v));
      break;
    case FieldType::kInt64:
    case FieldType::kSint64:
    case FieldType::kSfixed64:
      if (always || As<int64_t>(v) != 0) text::AppendSignedField(out, name, As<int64_t>(v));
      break;
    case FieldType::kUint32:
    case FieldType::kFixed32:
      if (always || As<uint32_t>(v) != 0) text::AppendField(out, name, As<uint32_t>(v));
      break;
    case FieldType::kUint64:
    case FieldType::kFixed64:
      if (always || As<uint64_t>(v) != 0) text::AppendField(out, name, As<uint64_t>(v));
      break;
    case FieldType::kBool:
      if (always || As<bool>(v)) text::AppendBoolField(out, name, As<bool>(v));
      break;
    case FieldType::kEnum:
      if (always || EnumAt(v) != 0) text::AppendSignedField(out, name, EnumAt(v));
      break;
    case FieldType::kFloat:
      if (always || As<float>(v) != 0) text::AppendDoubleField(out, name, As<float>(v));
      break;
    case FieldType::kDouble:
      if (always || As<double>(v) != 0) text::AppendDoubleField(out, name, As<double>(v));
      break;
    case FieldType::kString:
      if (always || !As<std::string>(v).empty()) {
        text::AppendStringField(out, name, As<std::string>(v));
      }
      break;
    case FieldType::kBytes:
      if (always || !As<core::Bytes>(v).empty()) {
        text::AppendBytesField(out, name, As<core::Bytes>(v));
      }
      break;
    case FieldType::kBigInt:
      // Always shown, "0" when absent.
      if (f.shape == FieldShape::kSingular) {
        // The shape tells how the value is stored: a singular field is a BigIntField, a list
        // element a bare core::BigInt.
        text::AppendBigIntField(out, name, As<BigIntField>(v));
      } else {
        // The element is wrapped in a temporary BigIntField, so both shapes go through the same
        // append function.
        text::AppendBigIntField(out, name, BigIntField(As<core::BigInt>(v)));
      }
      break;
    case FieldType::kMessage:
      // Only presence counts here, not `always`: a null message adds nothing, and a present one is
      // appended even if its own text is empty.
      if (const Message* m = f.ops->message(v)) text::AppendMessageField(out, name, m->String());
      break;
  }
}

// The name is repeated for each element, and an empty list adds nothing. Elements pass `always` as
// true, so a list of 0 and 5 gives two entries.
void AppendSequence(std::string& out, std::string_view name, const FieldInfo& f, const void* v) {
  VisitElementType(f.type, [&]<typename T>() {
    if constexpr (std::is_void_v<T>) {
      for (size_t i = 0, n = f.ops->size(v); i < n; ++i) {
        AppendValue(out, name, f, f.ops->at(v, i), true);
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      // std::vector<bool> has no element addresses.
      for (bool e : As<std::vector<bool>>(v)) text::AppendBoolField(out, name, e);
    } else {
      for (const T& e : As<std::vector<T>>(v)) AppendValue(out, name, f, &e, true);
    }
  });
}

}  // namespace

std::string TableText(const void* message, const MessageTable& table) {
  std::string out;
  for (size_t i = 0; i < table.fields.size(); ++i) {
    const FieldInfo& f = table.fields[i];
    const void* v = static_cast<const char*>(message) + f.offset;
    if (f.shape == FieldShape::kRepeated || f.shape == FieldShape::kRepeatedByValue) {
      AppendSequence(out, table.names[i].name, f, v);
    } else {
      // Nullable messages come this way too; AppendValue leaves out the absent ones.
      AppendValue(out, table.names[i].name, f, v, false);
    }
  }
  return out;
}

}  // namespace zelk::proto
