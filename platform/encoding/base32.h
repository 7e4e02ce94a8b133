// RFC 4648 base32 text in lower case without padding, the multibase "b" form used by CIDs.
//
// Format: every 5 bytes become 8 characters of "abcdefghijklmnopqrstuvwxyz234567", most
// significant bits first; a final group of 1, 2, 3 or 4 bytes becomes 2, 4, 5 or 7
// characters, its last character padded with zero bits; no "=" is written.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::encoding {

std::string Base32Encode(core::ByteView data);

// Decodes lower-case unpadded base32. Fails with "illegal base32 data at input byte %d" (the
// offset of the first bad character, or of the end when the length of 1, 3 or 6 characters
// modulo 8 cannot occur, or of the last character when its padding bits are not zero).
// Total on any input.
core::Result<core::Bytes> Base32Decode(std::string_view text);

}  // namespace zelk::encoding
