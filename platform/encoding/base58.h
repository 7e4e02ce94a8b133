// Base58 text of byte strings with the Bitcoin alphabet
// "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz".
//
// Format: the bytes read as one big-endian number written in base 58, preceded by one "1"
// for every leading zero byte. The empty byte string is the empty text.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::encoding {

std::string Base58Encode(core::ByteView data);

// Decodes base58 text; fails with "invalid base58 digit (%q)" (the character in Go's single
// quotes) at the first character outside the alphabet. Total on any input.
core::Result<core::Bytes> Base58Decode(std::string_view text);

}  // namespace zelk::encoding
