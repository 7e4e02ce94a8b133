// A process's command line, from /proc/<pid>/cmdline:
//   cmdline := { arg NUL }     (the last NUL may be missing when the process rewrote it)
// and the lookup of a flag's value in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::desktop::process {

// The arguments of a cmdline text. Empty pieces between NULs are kept (an empty argument).
std::vector<std::string> ParseCmdline(std::string_view text);

// The arguments of process `pid`; empty when they cannot be read.
std::vector<std::string> ReadCmdline(int pid);

// The argument after the first one equal to `flag` ("-addr"), or nullopt when the flag is
// missing or last. Arguments are compared whole: a value holding blanks stays one value.
std::optional<std::string> MinerArgValue(const std::vector<std::string>& args,
                                         std::string_view flag);

}  // namespace zelk::desktop::process
