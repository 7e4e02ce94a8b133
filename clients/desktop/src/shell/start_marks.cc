#include "clients/desktop/src/shell/start_marks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace zelk::desktop {
namespace {

// Each moment's name in the line, in the order of StartMark.
constexpr std::array<std::string_view, kStartMarkCount> kNames = {
    "main", "ready", "view", "loading", "shown", "setup", "tray"};
// A moment added to StartMark without its name would leave its place empty.
static_assert(std::ranges::none_of(kNames, [](std::string_view name) { return name.empty(); }));

std::array<double, kStartMarkCount> marks{};

}  // namespace

void MarkStart(StartMark mark) {
  double& at = marks[static_cast<size_t>(mark)];
  if (at != 0) return;
  at =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
}

std::string StartMarksLine() {
  std::string line = "start marks";
  for (size_t i = 0; i < kStartMarkCount; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "=%.1f", marks[i]);
    line.append(" ").append(kNames[i]).append(at);
  }
  return line;
}

}  // namespace zelk::desktop
