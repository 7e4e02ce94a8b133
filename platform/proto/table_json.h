// The two JSON forms of json.h, written and read by walking a message's field table.
#pragma once

#include "platform/core/error.h"
#include "platform/proto/field_table.h"
#include "platform/proto/json.h"

namespace zelk::proto {

// `message` is the object the table describes.
Json TableToJson(const void* message, const MessageTable& table, JsonStyle style);
[[nodiscard]] core::Status TableFromJson(const Json& j, void* message, const MessageTable& table);

}  // namespace zelk::proto
