// The timestamp checks of the task records: every time is Unix seconds and none may be
// negative; the first negative one, in the record's order, is the one named in its error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace zelk::storage {

struct NamedTime {
  int64_t value;
  std::string_view name;
};

// The name of the first negative time, or an empty view when none is negative.
inline std::string_view FirstNegativeTime(std::initializer_list<NamedTime> times) {
  for (const NamedTime& t : times) {
    if (t.value < 0) return t.name;
  }
  return {};
}

}  // namespace zelk::storage
