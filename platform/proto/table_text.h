// The compact text form of text_format.h, written by walking a message's field table in
// declaration order.
#pragma once

#include <string>

#include "platform/proto/field_table.h"

namespace zelk::proto {

// `message` is the object the table describes.
std::string TableText(const void* message, const MessageTable& table);

}  // namespace zelk::proto
