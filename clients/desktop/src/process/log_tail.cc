/*
 * Gives the end of a log as separate lines: the whole file is read, checked as UTF-8, then walked
 * from the end until enough lines are found. One invalid sequence anywhere in the file gives an
 * empty list, not a shorter one.
 */
#include "clients/desktop/src/process/log_tail.h"

#include <algorithm>

#include "clients/desktop/src/process/log_append.h"
#include "platform/core/strconv.h"
#include "platform/os/file.h"

namespace zelk::desktop::process {
namespace {

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const core::Rune r = core::DecodeRune(text, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

}  // namespace

std::vector<std::string> LastLines(std::string_view text, size_t max_lines) {
  std::vector<std::string> lines;
  // One final line feed ends the last line and does not start another: "a\n" gives "a", "\n" gives
  // one empty line, and an empty text gives none.
  if (text.ends_with('\n'))
    text.remove_suffix(1);
  else if (text.empty())
    return lines;
  // Walk back from the end, one line feed at a time.
  size_t end = text.size();
  while (lines.size() < max_lines) {
    // The search starts before `end`, which is the line feed found in the last round, so that one
    // is not found again. At 0 nothing lies before it, and end - 1 would wrap around.
    const size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    end = lf;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ReadLogTail(const std::string& path, size_t max_lines) {
  auto text = os::ReadFileLimited(path, 2 * kMaxLogBytes + (size_t{1} << 20));
  if (!text || !ValidUtf8(*text)) return {};
  return LastLines(*text, max_lines);
}

}  // namespace zelk::desktop::process
