#include "platform/core/base64.h"

#include <immintrin.h>

namespace zelk::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c, bool url_safe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' && !url_safe) return 62;
  if (c == '/' && !url_safe) return 63;
  if (c == '-' && url_safe) return 62;
  if (c == '_' && url_safe) return 63;
  return -1;
}

// Decodes groups of four characters; `padded` requires the length to be a multiple of four.
Result<Bytes> Decode(std::string_view text, bool url_safe, bool padded) {
  size_t end = text.size();
  if (padded && end % 4 != 0) return Fail("illegal base64 data: bad length");
  size_t pad = 0;
  while (end > 0 && text[end - 1] == '=' && pad < 2) {
    --end;
    ++pad;
  }
  if (pad > 0 && text.size() % 4 != 0) return Fail("illegal base64 data: bad padding");
  if (end % 4 == 1) return Fail("illegal base64 data: bad length");
  Bytes out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    const int v = Value(text[i], url_safe);
    if (v < 0) return Fail("illegal base64 data at input byte " + std::to_string(i));
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // Leftover bits must be zero so that each byte string has one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return Fail("illegal base64 data: non-zero padding bits");
  }
  return out;
}

// Standard alphabet values by character, 0xff for every other character.
struct StrictTable {
  uint8_t value[256];
  constexpr StrictTable() : value() {
    for (auto& v : value) v = 0xff;
    for (int i = 0; i < 64; ++i) {
      value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
  }
};
constexpr StrictTable kStrict;

// Whole groups, one character at a time: false when a character is outside the alphabet.
bool DecodeGroupsScalar(const uint8_t* in, const uint8_t* end, uint8_t* out) {
  // Any character outside the alphabet sets the high bit of `bad`, so the loop has one test
  // per text rather than one per character.
  uint32_t bad = 0;
  for (; in != end; in += 4, out += 3) {
    const uint32_t a = kStrict.value[in[0]], b = kStrict.value[in[1]], c = kStrict.value[in[2]],
                   d = kStrict.value[in[3]];
    bad |= a | b | c | d;
    const uint32_t v = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
  }
  return (bad & 0x80) == 0;
}

// 32 characters into 24 bytes per step with AVX2 (W. Mula and D. Lemire, "Faster Base64
// Encoding and Decoding Using AVX2 Instructions", 2018): each character's high and low nibbles
// index two tables whose entries share a set bit exactly when the character is outside the
// alphabet; a third table, indexed by the high nibble (and by whether the character is '/'),
// gives the offset that turns the character into its 6-bit value; two multiply-adds pack four
// values into three bytes. Each step stores 32 bytes, so it runs while the output has room for
// 8 bytes beyond the 24 it fills; the characters left go through DecodeGroupsScalar.
__attribute__((target("avx2"))) bool DecodeGroupsAvx2(const uint8_t* in, const uint8_t* end,
                                                      uint8_t* out) {
  const __m256i lut_lo = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b,
      0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b,
      0x1b, 0x1a);
  const __m256i lut_hi = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0,
                                            0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  // 44 characters left give 33 bytes of room: enough for one 32-byte store.
  for (; end - in >= 44; in += 32, out += 24) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(v, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(v, mask_2f);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    if (!_mm256_testz_si256(lo, hi)) return false;
    const __m256i is_slash = _mm256_cmpeq_epi8(v, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
    v = _mm256_add_epi8(v, roll);
    v = _mm256_madd_epi16(_mm256_maddubs_epi16(v, pack_pairs), pack_quads);
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
  return DecodeGroupsScalar(in, end, out);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

size_t Base64StrictDecodedSize(std::string_view text) {
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t bytes = text.size() / 4 * 3;
  return bytes >= pad ? bytes - pad : 0;
}

bool Base64DecodeGroupsInto(std::string_view text, uint8_t* out) {
  if (text.size() % 4 != 0) return false;
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  return HasAvx2() ? DecodeGroupsAvx2(in, in + text.size(), out)
                   : DecodeGroupsScalar(in, in + text.size(), out);
}

bool Base64DecodeStrictInto(std::string_view text, uint8_t* out) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  const size_t body = text.size() - 4;
  if (!Base64DecodeGroupsInto(text.substr(0, body), out)) return false;
  out += body / 4 * 3;
  const auto* last = reinterpret_cast<const uint8_t*>(text.data()) + body;
  const uint32_t a = kStrict.value[last[0]], b = kStrict.value[last[1]];
  if ((a | b) & 0x80) return false;
  if (last[3] != '=') {
    const uint32_t c = kStrict.value[last[2]], d = kStrict.value[last[3]];
    if ((c | d) & 0x80) return false;
    const uint32_t v = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
    return true;
  }
  if (last[2] != '=') {
    // "xyz=": two bytes; the last character's low two bits must be zero.
    const uint32_t c = kStrict.value[last[2]];
    if ((c & 0x80) || (c & 0x3) != 0) return false;
    const uint32_t v = a << 18 | b << 12 | c << 6;
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    return true;
  }
  // "xy==": one byte; the second character's low four bits must be zero.
  if ((b & 0xf) != 0) return false;
  out[0] = static_cast<uint8_t>((a << 18 | b << 12) >> 16);
  return true;
}

std::string Base64Encode(ByteView b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(b[i]) << 16 | b[i + 1] << 8 | b[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < b.size()) {
    uint32_t v = static_cast<uint32_t>(b[i]) << 16;
    if (i + 1 < b.size()) v |= b[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<Bytes> Base64DecodeStrict(std::string_view text) { return Decode(text, false, true); }

Result<Bytes> Base64DecodeLenient(std::string_view text) {
  const bool url_safe = text.find_first_of("-_") != std::string_view::npos;
  return Decode(text, url_safe, false);
}

}  // namespace zelk::core
