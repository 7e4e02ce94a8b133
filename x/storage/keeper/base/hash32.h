// The 32-byte id of a message field: intent, session and collection ids arrive as bytes.
#pragma once

#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The bytes as an id, or "<field> must be 32 bytes" when there are not exactly 32.
core::Result<Hash> hash32(core::ByteView bytes, std::string_view field);

}  // namespace zelk::storage::keeper
