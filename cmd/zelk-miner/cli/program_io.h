// What a mode of the miner program reads and writes besides its settings: standard input, the
// environment, standard output and standard error. The program passes its process's own
// (ProcessIo); tests pass strings. Every function is set.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

struct ProgramIo {
  // Reads standard input up to and including the first line feed, or to its end when no line
  // feed comes; nothing beyond the line is consumed.
  std::function<core::Result<std::string>()> read_stdin_line;
  // An environment variable's value, or nothing when it is unset.
  std::function<std::optional<std::string>(const std::string& name)> get_env;
  // Raw bytes to standard output and to standard error.
  std::function<void(std::string_view)> write_stdout;
  std::function<void(std::string_view)> write_stderr;

  // One log line on standard error: the local date and time ("YYYY/MM/DD HH:MM:SS "), the
  // message and a line feed.
  void Log(std::string_view message) const;
};

// The process's own standard streams and environment.
ProgramIo ProcessIo();

}  // namespace zelk::miner
