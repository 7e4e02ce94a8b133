/*
 * Splits a process's stat line into its fields. The name in the middle may itself hold spaces,
 * parentheses and line feeds, so it is cut out first, between the first " (" and the last ")", and
 * the later fields are counted from there. If a field that is used is missing or malformed, the
 * whole parse fails.
 */
#include "clients/desktop/src/process/proc_stat.h"

#include <charconv>
#include <vector>

#include "clients/desktop/src/process/proc_file.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::process {
namespace {

core::Error Malformed() { return core::Error::New("malformed /proc stat line"); }

// Succeeds only when the number fills all of `s` and fits in T: "42" passes, while "42x", an empty
// text and an overflowing number fail.
template <typename T>
bool ParseDecimal(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

core::Result<ProcStat> ParseProcStat(std::string_view text) {
  // In "12 (a) b) S 1" `open` is 2 and `close` is 8, so the name is the 4 bytes "a) b". Searching
  // forward for ")" would end it after "a".
  const size_t open = text.find(" (");
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
    return core::Fail(Malformed());
  }
  ProcStat st;
  if (!ParseDecimal(text.substr(0, open), st.pid)) return core::Fail(Malformed());
  st.comm = std::string(text.substr(open + 2, close - open - 2));

  // The fields after comm, from state (field 3) on.
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  // The line may go on past the last field needed here, so splitting stops at 20.
  while (!rest.empty() && fields.size() < 20) {
    const size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // state ppid pgrp session ... starttime is field 22, the 20th after comm.
  if (fields.size() < 20 || fields[0].size() != 1) return core::Fail(Malformed());
  st.state = fields[0][0];
  // An index here is the field number minus 3: ppid, field 4, is at 1, and the start time, field
  // 22, is at 19.
  if (!ParseDecimal(fields[1], st.ppid) || !ParseDecimal(fields[2], st.pgrp) ||
      !ParseDecimal(fields[3], st.session) || !ParseDecimal(fields[19], st.start_time)) {
    return core::Fail(Malformed());
  }
  return st;
}

core::Result<ProcStat> ReadProcStat(int pid) {
  ASSIGN_OR_RETURN(std::string text, ReadProcFile(pid, "stat"));
  return ParseProcStat(text);
}

}  // namespace zelk::desktop::process
