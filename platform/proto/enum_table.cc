/*
 * Table lookups between an enum's numbers and names. Both scan in schema order and stop at the
 * first match, which settles aliases.
 */
#include "platform/proto/enum_table.h"

namespace zelk::proto {

std::string_view EnumName(const EnumTable& e, int32_t number) {
  for (const EnumValueName& v : e.values) {
    if (v.number == number) return v.name;
  }
  return {};
}

std::optional<int32_t> EnumNumber(const EnumTable& e, std::string_view name) {
  for (const EnumValueName& v : e.values) {
    if (v.name == name) return v.number;
  }
  return std::nullopt;
}

}  // namespace zelk::proto
