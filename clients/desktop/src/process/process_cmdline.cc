/*
 * Splits a NUL-separated command line into arguments and looks up the value that follows a flag.
 */
#include "clients/desktop/src/process/process_cmdline.h"

#include "clients/desktop/src/process/proc_file.h"

namespace zelk::desktop::process {

std::vector<std::string> ParseCmdline(std::string_view text) {
  std::vector<std::string> args;
  // Only one NUL is dropped, so "a" NUL NUL gives "a" and an empty argument.
  if (text.ends_with('\0')) text.remove_suffix(1);
  // Without this return, an empty text would come out as one empty argument.
  if (text.empty()) return args;
  size_t pos = 0;
  for (;;) {
    const size_t nul = text.find('\0', pos);
    // For the last piece nul is npos, and substr cuts the huge count to what is left.
    args.emplace_back(text.substr(pos, nul - pos));
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  return args;
}

std::vector<std::string> ReadCmdline(int pid) {
  auto text = ReadProcFile(pid, "cmdline");
  if (!text) return {};
  return ParseCmdline(*text);
}

std::optional<std::string> MinerArgValue(const std::vector<std::string>& args,
                                         std::string_view flag) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::desktop::process
