#include "clients/desktop/src/shell/start_marks.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace zelk::desktop {
namespace {

std::array<double, static_cast<size_t>(StartMark::kTrayDone) + 1> marks{};

}  // namespace

void MarkStart(StartMark mark) {
  double& at = marks[static_cast<size_t>(mark)];
  if (at != 0) return;
  at =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
}

std::string StartMarksLine() {
  char line[256];
  std::snprintf(line, sizeof line,
                "start marks main=%.1f ready=%.1f view=%.1f loading=%.1f shown=%.1f setup=%.1f "
                "tray=%.1f",
                marks[0], marks[1], marks[2], marks[3], marks[4], marks[5], marks[6]);
  return line;
}

}  // namespace zelk::desktop
