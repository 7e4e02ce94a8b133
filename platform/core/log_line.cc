/*
 * Builds a time-stamped log line and writes it to stderr. The line is complete, line feed
 * included, before one fwrite call, so threads of this process don't mix their lines.
 */
#include "platform/core/log_line.h"

#include <cstdio>

namespace zelk::core {

std::string FormatLogLine(std::time_t when, std::string_view message) {
  std::tm local{};
  localtime_r(&when, &local);
  char prefix[32];
  const size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  line.push_back('\n');
  return line;
}

void LogToStderr(std::string_view message) {
  const std::string line = FormatLogLine(std::time(nullptr), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zelk::core
