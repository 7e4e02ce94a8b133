// Texts a hostile or broken peer may answer with where a reason is expected, and what our
// errors and log lines show of each (core::OutsideText cut to core::kOutsideReasonBytes).
#pragma once

#include <string>
#include <vector>

#include "platform/core/outside_text.h"

namespace zelk::core::testing {

struct HostileText {
  const char* name;
  std::string text;
  std::string shown;
  // Whether a JSON text can carry it as it is (a JSON document is UTF-8 throughout).
  bool in_json = true;
};

inline std::vector<HostileText> HostileTexts() {
  return {
      {"escape sequences and a forged log line",
       "\x1b[2J\x1b[31mdenied\x1b[0m\r\n2026/12/20 10:00:00 repair done",
       "[2J [31mdenied [0m 2026/12/20 10:00:00 repair done"},
      {"bidirectional override", "fee\xe2\x80\xae" "exe.txt\xe2\x81\xa6", "fee exe.txt"},
      {"invalid UTF-8 and NUL", std::string("bad\xff\xfe\0bytes\xc3", 12), "bad bytes", false},
      {"NUL and C1 controls", std::string("a\0b\xc2\x9b" "c", 6), "a b c"},
      {"a huge body", "\n" + std::string(2 << 20, 'x'),
       std::string(kOutsideReasonBytes - 3, 'x') + "\xe2\x80\xa6"},
  };
}

}  // namespace zelk::core::testing
