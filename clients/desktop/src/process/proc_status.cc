/*
 * Gets the real and effective user ids of a process by scanning its status text line by line.
 * Reading is kept apart from parsing, so the parser works on any text it is given.
 */
#include "clients/desktop/src/process/proc_status.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "clients/desktop/src/process/proc_file.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::process {
namespace {

// The next decimal field of a tab- or blank-separated line, moving `line` past it.
bool NextId(std::string_view& line, uid_t& out) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  // The last field has no blank after it, so the search gives npos; min turns that into the rest
  // of the line.
  const size_t end = std::min(line.find_first_of(" \t"), line.size());
  auto [ptr, ec] = std::from_chars(line.data(), line.data() + end, out);
  // The whole field must be a number: "12x" stops at the x and is refused, not read as 12.
  if (ec != std::errc() || ptr != line.data() + end) return false;
  line.remove_prefix(end);
  return true;
}

}  // namespace

core::Result<ProcessUids> ParseProcStatusUids(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("Uid:")) continue;
    line.remove_prefix(4);
    ProcessUids uids;
    if (NextId(line, uids.real) && NextId(line, uids.effective)) return uids;
    break;
  }
  return core::Fail("no Uid line in /proc status");
}

core::Result<ProcessUids> ReadProcessUids(int pid) {
  ASSIGN_OR_RETURN(std::string text, ReadProcFile(pid, "status"));
  return ParseProcStatusUids(text);
}

}  // namespace zelk::desktop::process
