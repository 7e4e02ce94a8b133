/*
 * Finds a singular string or bytes field by schema name in the field table and returns a pointer
 * into the message itself, which is valid no longer than the message is.
 */
#include "platform/proto/table_lookup.h"

namespace zelk::proto {
namespace {

const void* Find(const void* message, const MessageTable& table, FieldType type,
                 std::string_view name) {
  for (size_t i = 0; i < table.fields.size(); ++i) {
    const FieldInfo& f = table.fields[i];
    // The type must match, as the callers cast the address: asking for a bytes field as text gives
    // nullptr.
    if (f.type == type && f.shape == FieldShape::kSingular && table.names[i].name == name) {
      return static_cast<const char*>(message) + f.offset;
    }
  }
  return nullptr;
}

}  // namespace

const std::string* TableTextField(const void* message, const MessageTable& table,
                                  std::string_view name) {
  return static_cast<const std::string*>(Find(message, table, FieldType::kString, name));
}

const core::Bytes* TableBytesField(const void* message, const MessageTable& table,
                                   std::string_view name) {
  return static_cast<const core::Bytes*>(Find(message, table, FieldType::kBytes, name));
}

}  // namespace zelk::proto
