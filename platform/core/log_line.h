// Log lines: "YYYY/MM/DD HH:MM:SS " in local time, the message and a line feed, written to
// standard error.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::core {

// Receives one message without prefix or line feed.
using LogFn = std::function<void(std::string_view)>;

std::string FormatLogLine(std::time_t when, std::string_view message);
// Writes FormatLogLine(now, message) to standard error.
void LogToStderr(std::string_view message);

}  // namespace zelk::core
