// Feeds outside bytes to the readers of the desktop's process layer: miner.pid (written by
// whoever starts the miner), a miner's owner record, /proc/<pid>/stat (whose comm another
// process chooses), /proc/<pid>/status and cmdline, and a log file's tail and newer half. None
// may crash; a pid record read names a pid other than 0; a log's newer half is part of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clients/desktop/src/process/data_dir_owner.h"
#include "clients/desktop/src/process/log_append.h"
#include "clients/desktop/src/process/log_tail.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/proc_stat.h"
#include "clients/desktop/src/process/proc_status.h"
#include "clients/desktop/src/process/process_cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::desktop::process;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = ParseMinerPidRecord(text); record && record->pid == 0) std::abort();
  (void)ParseDataDirOwnerAddress(text);
  (void)ParseProcStat(text);
  (void)ParseProcStatusUids(text);
  const auto args = ParseCmdline(text);
  (void)MinerArgValue(args, "-addr");
  if (LastLines(text, 80).size() > 80) std::abort();
  const std::string_view half = NewerHalf(text);
  if (half.size() > text.size() || text.substr(text.size() - half.size()) != half) std::abort();
  return 0;
}
