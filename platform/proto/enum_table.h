// The named values of a generated enum, as constexpr data that out-of-line lookups walk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zelk::proto {

// In schema order; aliases share a number.
struct EnumValueName {
  int32_t number;
  std::string_view name;
};

struct EnumTable {
  std::span<const EnumValueName> values;
};

// The first name of a number, or an empty text when the schema does not name it.
std::string_view EnumName(const EnumTable& e, int32_t number);
// The number of a name.
std::optional<int32_t> EnumNumber(const EnumTable& e, std::string_view name);

}  // namespace zelk::proto
