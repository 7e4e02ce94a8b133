// Lowercase hexadecimal text of byte strings, two digits per byte, no "0x".
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::core {

std::string HexEncode(ByteView b);
// The value of one hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);
// Decodes an even number of hexadecimal digits of either case; no prefix is accepted.
Result<Bytes> HexDecode(std::string_view text);

}  // namespace zelk::core
