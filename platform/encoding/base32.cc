/*
 * Converts between bytes and base32 text with a small bit accumulator. The encoder takes in 8 bits
 * at a time and gives out 5, the decoder does the reverse, and both clear the bits already used.
 * Decoding is strict: text the encoder could not have written is refused.
 */
#include "platform/encoding/base32.h"

#include <array>
#include <cstdint>

#include "platform/encoding/alphabet.h"

namespace zelk::encoding {
namespace {

constexpr std::string_view kBase32Alphabet = "abcdefghijklmnopqrstuvwxyz234567";

constexpr std::array<int8_t, 256> kBase32Digit = DigitTable(kBase32Alphabet);

core::Error Illegal(size_t offset) {
  return core::Error::New("illegal base32 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base32Encode(core::ByteView data) {
  std::string out;
  out.reserve((data.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    // The byte 0x66 gives 01100, "m", and leaves 110, which the step after the loop fills up to
    // 11000, "y".
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(acc >> bits) & 31]);
    }
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out.push_back(kBase32Alphabet[(acc << (5 - bits)) & 31]);
  return out;
}

core::Result<core::Bytes> Base32Decode(std::string_view text) {
  const size_t tail = text.size() % 8;
  // These lengths would leave 5, 7 or 6 bits over, so the last character would add nothing to the
  // output.
  if (tail == 1 || tail == 3 || tail == 6) return std::unexpected(Illegal(text.size()));
  core::Bytes out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const int8_t digit = kBase32Digit[static_cast<uint8_t>(text[i])];
    if (digit < 0) return std::unexpected(Illegal(i));
    acc = (acc << 5) | static_cast<uint32_t>(digit);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits are padding of the last character and must be zero, so that every byte
  // string has exactly one text.
  if (acc != 0) return std::unexpected(Illegal(text.size() - 1));
  return out;
}

}  // namespace zelk::encoding
