// The last lines of a log file, in file order: the start of the mining log ring.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::desktop::process {

// The last `max_lines` lines of `text`. A line ends at a line feed, and a carriage return
// before it is dropped; empty lines count; a last piece without a line feed is a line.
std::vector<std::string> LastLines(std::string_view text, size_t max_lines);

// LastLines of the file at `path`; empty when it cannot be read or is not valid UTF-8.
std::vector<std::string> ReadLogTail(const std::string& path, size_t max_lines);

}  // namespace zelk::desktop::process
