// Ethereum's Recursive Length Prefix encoding of byte strings and nested lists:
//   item    := string | list
//   string  := b                                 one byte b < 0x80, standing for itself
//            | (0x80 + n) bytes[n]               n <= 55
//            | (0xb7 + m) len[m] bytes[len]      len > 55, written big-endian in m bytes
//   list    := (0xc0 + n) payload[n]             payload (the items one after the other) <= 55
//            | (0xf7 + m) len[m] payload[len]    len > 55
// Integers are strings holding their big-endian bytes without leading zeros (zero is the empty
// string). The decoder accepts only this canonical form: a single byte below 0x80 written with
// a prefix, a long form for a length of 55 or less, and a length with a leading zero byte are
// refused, as is anything after the one top-level item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/bigint_fwd.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::eth {

struct RlpItem {
  bool is_list = false;
  core::Bytes bytes;           // a string's bytes
  std::vector<RlpItem> items;  // a list's items

  static RlpItem String(core::ByteView b);
  static RlpItem Uint(uint64_t v);
  // A non-negative integer; a negative one is a caller bug.
  static RlpItem Uint(const core::BigInt& v);
  static RlpItem List(std::vector<RlpItem> items);
  // A big-endian unsigned integer's bytes (a signature's r or s) as an RLP integer: leading
  // zero bytes dropped.
  static RlpItem Scalar(core::ByteView big_endian);

  bool operator==(const RlpItem&) const = default;
};

core::Bytes RlpEncode(const RlpItem& item);

// Lists nest at most this deep in decoded input.
inline constexpr size_t kRlpMaxDepth = 64;

// Errors, each "rlp: " and the reason: "input is empty", "value size exceeds available input
// length", "non-canonical size information", "non-canonical integer (leading zero bytes) for
// length", "input contains more than one value", "lists nested too deeply".
[[nodiscard]] core::Result<RlpItem> RlpDecode(core::ByteView input);

}  // namespace zelk::eth
