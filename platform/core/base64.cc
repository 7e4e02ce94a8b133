#include "platform/core/base64.h"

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

}  // namespace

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
