#include "cmd/zelk-miner/cli/program_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/core/log_line.h"

namespace zelk::miner {
namespace {

// Go's text of a failed read from the standard input file ("read /dev/stdin: bad file
// descriptor").
core::Error ReadError(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return core::Error::New("read /dev/stdin: " + text);
}

// Byte by byte, so that what follows the key line stays unread for whoever reads stdin next.
core::Result<std::string> ReadStdinLine() {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0) return line;
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(ReadError(errno));
    }
    line.push_back(c);
    if (c == '\n') return line;
  }
}

void WriteAll(FILE* f, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
}

}  // namespace

void ProgramIo::Log(std::string_view message) const {
  write_stderr(core::FormatLogLine(std::time(nullptr), message));
}

ProgramIo ProcessIo() {
  ProgramIo io;
  io.read_stdin_line = ReadStdinLine;
  io.get_env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  io.write_stdout = [](std::string_view b) { WriteAll(stdout, b); };
  io.write_stderr = [](std::string_view b) { WriteAll(stderr, b); };
  return io;
}

}  // namespace zelk::miner
