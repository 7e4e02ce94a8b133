/*
 * Converts between bytes and hexadecimal text. Encoding sizes the string first and lets HexWrite
 * fill it, in blocks of sixteen bytes where SSE2 is compiled in and byte by byte for the rest.
 * Decoding goes pair by pair through HexDigitValue and stops at the first character that is not a
 * digit.
 */
#include "platform/core/hex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::core {
namespace {

// Go's %#U of a byte: "U+0067 'g'", or "U+0001" when it is not printable.
std::string InvalidByte(char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(c);
  std::string out = "encoding/hex: invalid byte: U+00";
  out += kDigits[u >> 4];
  out += kDigits[u & 0x0f];
  // Only printable ASCII is quoted after the code; bytes from 0x7f up get the number alone.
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

// The caller must provide room for 2 * b.size() characters at out; nothing is checked here and no
// terminating zero is written.
char* HexWrite(ByteView b, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Each byte's nibbles side by side, high first, then each nibble n as '0' + n, or as
  // 'a' + n - 10 above 9.
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  // 39, the gap between '9' + 1 and 'a': nibble 11 gives 11 + 48 + 39 = 98, which is 'b'.
  const __m128i past_nine = _mm_set1_epi8('a' - '0' - 10);
  const auto digits = [&](__m128i n) {
    return _mm_add_epi8(_mm_add_epi8(n, zero), _mm_and_si128(_mm_cmpgt_epi8(n, nine), past_nine));
  };
  for (; i + 16 <= b.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
    // SSE2 has no shift for single bytes, so the 16-bit shift drags bits in from the neighbouring
    // byte, and the mask clears them: bytes 67 12 form the word 0x1267, shifted 0x0126, masked
    // 0x0106.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    const __m128i low = _mm_and_si128(x, nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
    out += 32;
  }
#endif
  static constexpr char kDigits[] = "0123456789abcdef";
  for (; i < b.size(); ++i) {
    *out++ = kDigits[b[i] >> 4];
    *out++ = kDigits[b[i] & 0x0f];
  }
  return out;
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
  // Checked after the pairs, so a bad character is reported before an odd length: "abz" names the
  // z, "abc" fails for its length.
  if (text.size() % 2 != 0) {
    if (HexDigitValue(text.back()) < 0) {
      return Fail(InvalidByte(text.back()));
    }
    return Fail("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace zelk::core
