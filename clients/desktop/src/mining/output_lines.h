// The lines of a child's output as the log shows them:
//   output := { line LF } [ line ]      a CR right before the LF is dropped
// Bytes that are not UTF-8 are replaced by U+FFFD (the line is kept, and reading goes on), and
// Unicode white space at both ends is removed; a line left empty is skipped. A line longer
// than kMaxOutputLineBytes is cut there and its rest read as the next line, so a child that
// never writes a line feed costs bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::desktop::mining {

inline constexpr size_t kMaxOutputLineBytes = 16384;

// `bytes` with every sequence that is not UTF-8 replaced by U+FFFD.
std::string ToValidUtf8(std::string_view bytes);

class OutputLines {
 public:
  using Sink = std::function<void(std::string line)>;
  explicit OutputLines(Sink sink) : sink_(std::move(sink)) {}

  // Takes the next piece of the stream; each completed line goes to the sink.
  void Feed(std::string_view piece);
  // The end of the stream: a last line without a line feed goes to the sink.
  void Finish();

 private:
  void Emit(std::string_view raw);

  Sink sink_;
  std::string pending_;
};

// Reads `fd` (a child's output pipe) to its end or first read error, through an 8 KiB buffer,
// giving each line to `sink`. Bytes that are not UTF-8 never stop it: the pipe stays read, so
// the child neither blocks nor gets SIGPIPE. The caller closes `fd`.
void ReadOutputLines(int fd, const OutputLines::Sink& sink);

}  // namespace zelk::desktop::mining
