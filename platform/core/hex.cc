#include "platform/core/hex.h"

namespace zelk::core {
namespace {

// Go's %#U of a byte: "U+0067 'g'", or "U+0001" when it is not printable.
std::string InvalidByte(char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(c);
  std::string out = "encoding/hex: invalid byte: U+00";
  out += kDigits[u >> 4];
  out += kDigits[u & 0x0f];
  if (u >= 0x20 && u < 0x7f) {
    out += " '";
    out += c;
    out += '\'';
  }
  return out;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexEncode(ByteView b) {
  std::string out(b.size() * 2, '\0');
  HexWrite(b, out.data());
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  // The texts follow Go's encoding/hex errors.
  Bytes out(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]);
    if (hi < 0) return Fail(InvalidByte(text[i]));
    int lo = HexDigitValue(text[i + 1]);
    if (lo < 0) return Fail(InvalidByte(text[i + 1]));
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (text.size() % 2 != 0) {
    if (HexDigitValue(text.back()) < 0) {
      return Fail(InvalidByte(text.back()));
    }
    return Fail("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace zelk::core
