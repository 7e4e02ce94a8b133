// A 32-byte field of a message: "%s must be 32 bytes" (the field's name) for any other length.
#pragma once

#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

core::Result<Hash> Hash32(core::ByteView bytes, std::string_view field_name);

}  // namespace zelk::storage::keeper
