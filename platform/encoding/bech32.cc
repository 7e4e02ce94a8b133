/*
 * Writes and reads checksummed bech32 text in two layers. The lower one, Bech32Encode and
 * Bech32Decode, works on 5-bit groups; the upper one, ConvertAndEncode and DecodeAndConvert, uses
 * ConvertBits to regroup them from and to whole bytes. Both directions compute the checksum over
 * the lower-case prefix with the same polymod, so an upper-case text decodes to the same result as
 * its lower-case form.
 */
#include "platform/encoding/bech32.h"

#include <array>

#include "platform/core/status_macros.h"
#include "platform/encoding/alphabet.h"
#include "platform/encoding/rune_text.h"

namespace zelk::encoding {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr uint32_t kChecksumConstant = 1;

constexpr std::array<int8_t, 256> kCharsetIndex = DigitTable(kCharset);

// Advances the checksum by one 5-bit group. The state is 30 bits wide: the top 5 are shifted out,
// and each of them that is set mixes in its own generator constant. A value above 31 would spill
// into the neighbouring group.
uint32_t PolymodStep(uint32_t chk, uint8_t value) {
  constexpr std::array<uint32_t, 5> kGen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                            0x2a1462b3};
  const uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ value;
  for (int i = 0; i < 5; ++i) {
    if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

uint32_t Polymod(std::string_view hrp, core::ByteView data5) {
  uint32_t chk = 1;
  for (char c : hrp) chk = PolymodStep(chk, static_cast<uint8_t>(c) >> 5);
  // The zero marks the end of the high bits, keeping the two halves of the prefix apart.
  chk = PolymodStep(chk, 0);
  for (char c : hrp) chk = PolymodStep(chk, static_cast<uint8_t>(c) & 31);
  for (uint8_t v : data5) chk = PolymodStep(chk, v);
  return chk;
}

// The six checksum groups of data under hrp.
std::array<uint8_t, 6> Checksum(std::string_view hrp, core::ByteView data5) {
  uint32_t chk = Polymod(hrp, data5);
  // Six zero groups stand where the checksum will go. XORing the constant in afterwards makes
  // Polymod over the data and these six groups come out as exactly that constant, which is the
  // test Bech32Decode makes.
  for (int i = 0; i < 6; ++i) chk = PolymodStep(chk, 0);
  chk ^= kChecksumConstant;
  std::array<uint8_t, 6> out{};
  // The most significant group comes first: i = 0 takes bits 29 to 25, i = 5 bits 4 to 0.
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>((chk >> (5 * (5 - i))) & 31);
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

core::Result<std::string> Bech32Encode(std::string_view hrp, core::ByteView data5) {
  const std::string lower_hrp = ToLower(hrp);
  std::string out = lower_hrp + "1";
  out.reserve(out.size() + data5.size() + 6);
  for (uint8_t v : data5) {
    // Also keeps the index into the 32-character charset in range.
    if (v > 31) {
      return core::Fail("unable to convert data bytes to chars: invalid data byte: " +
                        std::to_string(v));
    }
    out.push_back(kCharset[v]);
  }
  for (uint8_t v : Checksum(lower_hrp, data5)) out.push_back(kCharset[v]);
  return out;
}

core::Result<Bech32Text> Bech32Decode(std::string_view text, size_t limit) {
  // The shortest text has one prefix character, the separator and six checksum characters.
  if (text.size() < 8 || text.size() > limit) {
    return core::Fail("invalid bech32 string length " + std::to_string(text.size()));
  }
  bool has_lower = false;
  bool has_upper = false;
  for (char ch : text) {
    // As unsigned, bytes from 0x80 up fall above 126 instead of turning negative.
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 33 || c > 126) {
      // Go's %c of a byte writes the code point of the byte's value.
      return core::Fail("invalid character in string: '" + Utf8OfCodePoint(c) + "'");
    }
    has_lower = has_lower || (c >= 'a' && c <= 'z');
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
    if (has_lower && has_upper) return core::Fail("string not all lowercase or all uppercase");
  }
  const std::string lower = ToLower(text);
  // The last "1" is the separator: the prefix may hold a "1" itself, the data cannot, since the
  // charset has none. In "a1b1" plus data, the prefix is "a1b".
  const size_t one = lower.rfind('1');
  if (one == std::string::npos || one < 1 || one + 7 > lower.size()) {
    const long index = one == std::string::npos ? -1 : static_cast<long>(one);
    return core::Fail("invalid separator index " + std::to_string(index));
  }
  Bech32Text out;
  out.hrp = lower.substr(0, one);
  const std::string_view chars = std::string_view(lower).substr(one + 1);
  core::Bytes decoded;
  decoded.reserve(chars.size());
  for (char ch : chars) {
    const int8_t v = kCharsetIndex[static_cast<uint8_t>(ch)];
    if (v < 0) {
      return core::Fail("invalid character not part of charset: " +
                        std::to_string(static_cast<uint8_t>(ch)));
    }
    decoded.push_back(static_cast<uint8_t>(v));
  }
  // Runs over the data together with its checksum. The separator test has ensured at least six
  // groups, so the subtractions of 6 below cannot wrap.
  if (Polymod(out.hrp, decoded) != kChecksumConstant) {
    const core::ByteView payload(decoded.data(), decoded.size() - 6);
    std::string expected;
    for (uint8_t v : Checksum(out.hrp, payload)) expected.push_back(kCharset[v]);
    const std::string actual = lower.substr(lower.size() - 6);
    return core::Fail("invalid checksum (expected " + expected + " got " + actual + ")");
  }
  decoded.resize(decoded.size() - 6);
  out.data = std::move(decoded);
  return out;
}

core::Result<core::Bytes> ConvertBits(core::ByteView data, unsigned from_bits, unsigned to_bits,
                                      bool pad) {
  if (from_bits < 1 || from_bits > 8 || to_bits < 1 || to_bits > 8) {
    return core::Fail("only bit groups between 1 and 8 allowed");
  }
  core::Bytes out;
  out.reserve(data.size() * from_bits / to_bits + 1);
  uint32_t acc = 0;
  unsigned bits = 0;
  const uint32_t from_mask = (1u << from_bits) - 1;
  const uint32_t to_mask = (1u << to_bits) - 1;
  for (uint8_t v : data) {
    // At most 7 bits wait here from earlier rounds, so with 8 new ones 15 are in use and the mask
    // drops only bits already written.
    acc = ((acc << from_bits) | (v & from_mask)) & 0xffff;
    bits += from_bits;
    // From 8 to 5 bits, 0xff gives 31 and leaves 111, which padding turns into 11100, 28.
    while (bits >= to_bits) {
      bits -= to_bits;
      out.push_back(static_cast<uint8_t>((acc >> bits) & to_mask));
    }
  }
  const uint32_t rest = acc & ((1u << bits) - 1);
  // Going back from 5 to 8 bits, 31 and 28 give 0xff and leave 00, which is accepted; 31 and 29
  // leave 01 and fail.
  if (pad && bits > 0) {
    out.push_back(static_cast<uint8_t>((rest << (to_bits - bits)) & to_mask));
  } else if (bits > 0 && (bits > 4 || rest != 0)) {
    return core::Fail("invalid incomplete group");
  }
  return out;
}

core::Result<std::string> ConvertAndEncode(std::string_view hrp, core::ByteView data) {
  auto converted = ConvertBits(data, 8, 5, true);
  if (!converted) return core::Fail(core::Error::Wrap("encoding bech32 failed", converted.error()));
  return Bech32Encode(hrp, *converted);
}

core::Result<Bech32Text> DecodeAndConvert(std::string_view text) {
  auto decoded = Bech32Decode(text, kBech32MaxLength);
  if (!decoded) return core::Fail(core::Error::Wrap("decoding bech32 failed", decoded.error()));
  // No padding here: the leftover bits are the encoder's own filling, and writing them out would
  // add a byte that was never encoded.
  auto converted = ConvertBits(decoded->data, 5, 8, false);
  if (!converted) return core::Fail(core::Error::Wrap("decoding bech32 failed", converted.error()));
  decoded->data = std::move(*converted);
  return std::move(*decoded);
}

}  // namespace zelk::encoding
