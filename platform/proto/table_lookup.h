// Lookup of a message's non-repeated text and bytes fields by schema name through its field
// table (Message::XXX_TextField, XXX_BytesField).
#pragma once

#include <string>
#include <string_view>

#include "platform/proto/field_table.h"

namespace zelk::proto {

// nullptr when the message has no such field. `message` is the object the table describes.
const std::string* TableTextField(const void* message, const MessageTable& table,
                                  std::string_view name);
const core::Bytes* TableBytesField(const void* message, const MessageTable& table,
                                   std::string_view name);

}  // namespace zelk::proto
