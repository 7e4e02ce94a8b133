// Appending one line to a log file of the client (miner.log, renderer-errors.log). A file past
// kMaxLogBytes is first cut to its newer half, at a line break, so logs stay bounded. Appends
// from every thread of the process, to every file, take one lock: lines never interleave.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::desktop::process {

inline constexpr size_t kMaxLogBytes = size_t{4} << 20;

// Creates the file's missing parent folders, cuts a file larger than kMaxLogBytes to what
// follows the first line break at or after its middle (moved to a UTF-8 character boundary; the
// whole newer half when it has no line break), then appends `line` and "\n". True when the line
// was written; a failure to cut is ignored.
bool AppendLogLine(const std::string& path, std::string_view line);

// What a file cut to its newer half keeps (the rule above), for a text of any length.
std::string_view NewerHalf(std::string_view text);

}  // namespace zelk::desktop::process
