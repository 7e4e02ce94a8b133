// Lowercase hexadecimal text of byte strings, two digits per byte, no "0x".
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::core {

std::string HexEncode(ByteView b);

// Writes 2 * b.size() digits at out, high nibble first, and returns the end; no allocation,
// for texts built in caller-owned buffers (rules that hash the text of a hash). Sixteen bytes
// at a time where the processor has vector registers: a Merkle tree's parents are texts of
// hashes, and writing them a digit at a time costs more than hashing them.
char* HexWrite(ByteView b, char* out);

// Appends 2 * b.size() digits to out.
inline void HexAppend(ByteView b, std::string& out) {
  const size_t at = out.size();
  out.resize(at + 2 * b.size());
  HexWrite(b, out.data() + at);
}
// The value of one hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);
// Decodes an even number of hexadecimal digits of either case; no prefix is accepted.
Result<Bytes> HexDecode(std::string_view text);

}  // namespace zelk::core
