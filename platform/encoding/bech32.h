// Bech32 text (BIP-173, the original checksum constant 1; not bech32m).
//
// Format: hrp "1" data checksum, where hrp is the human-readable prefix, data is a sequence
// of 5-bit groups each written as one character of "qpzry9x8gf2tvdw0s3jn54khce6mua7l",
// and checksum is six more such characters: the BCH polymod over the expanded prefix (high
// 3 bits of each character, a zero, low 5 bits of each character), the data and six zero
// groups, XOR 1. Output is always lower case; input must be all lower or all upper case.
//
// The errors and their texts are those of the usual Go implementation (btcutil's bech32, as
// the Cosmos SDK wraps it), since callers and peers compare against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::encoding {

// The length limit of BIP-173 for a whole bech32 text.
inline constexpr size_t kBech32MaxLength = 90;

// A decoded text: the prefix in lower case and the data as 5-bit groups (values 0..31),
// without the checksum.
struct Bech32Text {
  std::string hrp;
  core::Bytes data;
};

// Encodes 5-bit groups under a prefix (written in lower case). Fails with
// "unable to convert data bytes to chars: invalid data byte: %v" for a group above 31.
// No length limit is applied, as in Go.
core::Result<std::string> Bech32Encode(std::string_view hrp, core::ByteView data5);

// Decodes a bech32 text of at most `limit` characters. Errors, in the order checked:
//   "invalid bech32 string length %d"        fewer than 8 or more than limit characters
//   "invalid character in string: '%c'"      a byte outside 33..126
//   "string not all lowercase or all uppercase"
//   "invalid separator index %d"             no "1", "1" first, or fewer than 6 after it
//                                            (%d the index of the last "1", -1 when none)
//   "invalid character not part of charset: %v"   %v the character's code in decimal
//   "invalid checksum (expected %v got %v)"  the expected and the actual six characters
core::Result<Bech32Text> Bech32Decode(std::string_view text, size_t limit = kBech32MaxLength);

// Regroups a sequence of from_bits-wide values into to_bits-wide values, most significant
// bits first. With pad, a last incomplete group is filled with zero bits; without it, a
// leftover of more than 4 bits or of nonzero bits fails with "invalid incomplete group".
// Widths outside 1..8 fail with "only bit groups between 1 and 8 allowed". Input values are
// truncated to from_bits.
core::Result<core::Bytes> ConvertBits(core::ByteView data, unsigned from_bits, unsigned to_bits,
                                      bool pad);

// Bytes to bech32: 8-to-5 conversion with padding, then Bech32Encode. Conversion errors are
// wrapped as "encoding bech32 failed: %w".
core::Result<std::string> ConvertAndEncode(std::string_view hrp, core::ByteView data);

// Bech32 to bytes: Bech32Decode (limit 90), then 5-to-8 conversion without padding. Errors
// are wrapped as "decoding bech32 failed: %w".
core::Result<Bech32Text> DecodeAndConvert(std::string_view text);

}  // namespace zelk::encoding
