// The digit value of each byte under an alphabet of up to 127 characters: the character's
// position in the alphabet, or -1 for a byte that is not in it. Built at compile time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelk::encoding {

constexpr std::array<int8_t, 256> DigitTable(std::string_view alphabet) {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

}  // namespace zelk::encoding
