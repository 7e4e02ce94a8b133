// A ProgramIo over strings for tests: standard input and the environment are given, standard
// output and standard error are collected.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cmd/zelk-miner/cli/program_io.h"

namespace zelk::miner::testing {

struct CapturedIo {
  std::string stdin_bytes;
  // Set: reading standard input fails with this text.
  std::optional<std::string> stdin_error;
  std::map<std::string, std::string> env;
  std::string out;
  std::string err;
  int stdin_reads = 0;

  ProgramIo Io() {
    ProgramIo io;
    io.read_stdin_line = [this]() -> core::Result<std::string> {
      ++stdin_reads;
      if (stdin_error) return core::Fail(*stdin_error);
      const size_t lf = stdin_bytes.find('\n');
      const size_t n = lf == std::string::npos ? stdin_bytes.size() : lf + 1;
      std::string line = stdin_bytes.substr(0, n);
      stdin_bytes.erase(0, n);
      return line;
    };
    io.get_env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    io.write_stdout = [this](std::string_view b) { out.append(b); };
    io.write_stderr = [this](std::string_view b) { err.append(b); };
    return io;
  }
};

}  // namespace zelk::miner::testing
