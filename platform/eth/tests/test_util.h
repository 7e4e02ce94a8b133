// Small helpers shared by the tests of platform/eth.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/hex.h"
#include "platform/eth/hash.h"

namespace zelk::eth::testing {

// Bytes of hexadecimal text with or without "0x"; fails the test on bad text.
inline core::Bytes Hex(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto b = core::HexDecode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b.value_or(core::Bytes{});
}

inline Hash32 Hex32(std::string_view text) {
  const core::Bytes b = Hex(text);
  Hash32 h{};
  EXPECT_EQ(b.size(), 32u) << text;
  if (b.size() == 32) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

// "0x" and lower-case hexadecimal.
inline std::string Hex0x(core::ByteView b) { return "0x" + core::HexEncode(b); }

}  // namespace zelk::eth::testing
