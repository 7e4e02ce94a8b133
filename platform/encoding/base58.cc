/*
 * Converts between bytes and base58 text by long arithmetic on vectors held least significant
 * digit first and reversed at the end. Leading zeros do not change a number's value, so both
 * directions count them first and carry them across one for one, as "1" characters or zero bytes.
 * The work grows with the square of the input length.
 */
#include "platform/encoding/base58.h"

#include <array>
#include <cstdint>

#include "platform/encoding/alphabet.h"
#include "platform/encoding/rune_text.h"

namespace zelk::encoding {
namespace {

constexpr std::string_view kBase58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<int8_t, 256> kBase58Digit = DigitTable(kBase58Alphabet);

}  // namespace

std::string Base58Encode(core::ByteView data) {
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<uint8_t> digits;
  digits.reserve((data.size() - zeros) * 138 / 100 + 1);
  for (size_t i = zeros; i < data.size(); ++i) {
    uint32_t carry = data[i];
    // Multiplies the number so far by 256 and adds the next byte. For 0x01 0x00 the digits go from
    // 1 to 24 and 4, since 256 is 4 * 58 + 24, and print as "5R".
    for (auto& d : digits) {
      carry += static_cast<uint32_t>(d) << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kBase58Alphabet[*it]);
  return out;
}

core::Result<core::Bytes> Base58Decode(std::string_view text) {
  size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes, least significant first; log(58)/log(256) < 0.74.
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() - ones) * 74 / 100 + 1);
  for (size_t i = ones; i < text.size(); ++i) {
    const int8_t digit = kBase58Digit[static_cast<uint8_t>(text[i])];
    if (digit < 0) {
      return core::Fail("invalid base58 digit (" + GoQuoteRuneAt(text, i) + ")");
    }
    uint32_t carry = static_cast<uint32_t>(digit);
    // The inverse step, times 58 plus the new digit: "5R" gives 4 * 58 + 24 = 256, stored as 0 and
    // 1.
    for (auto& b : bytes) {
      carry += static_cast<uint32_t>(b) * 58;
      b = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  core::Bytes out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

}  // namespace zelk::encoding
