/*
 * Runs the start-up search for a live miner and records the outcome. The order matters: the search
 * reads the pid file before it may be deleted, and the start-up line is appended before the tail
 * is read, so that the tail can show it.
 */
#include "clients/desktop/src/process/miner_adoption.h"

#include <unistd.h>

#include "clients/desktop/src/process/data_dir_owner.h"
#include "clients/desktop/src/process/log_append.h"
#include "clients/desktop/src/process/log_tail.h"
#include "clients/desktop/src/process/miner_finder.h"
#include "clients/desktop/src/process/process_cmdline.h"

namespace zelk::desktop::process {

MinerStartup AdoptRunningMiner(const std::string& app_data_dir, const MinerMatcher& matcher) {
  const std::string pid_file = app_data_dir + "/miner.pid";
  const std::string log_file = app_data_dir + "/miner.log";
  MinerStartup out;
  MinerSearch search = FindRunningMiner(pid_file, matcher, app_data_dir);
  // No candidate means that the pid file gave no acceptable process and the scan found none
  // either, so the file has no further use.
  if (!search.candidate) {
    (void)AppendLogLine(log_file, "startup: no running miner found");  // a lost line is fine
    ::unlink(pid_file.c_str());
  } else {
    out.adopted =
        BuildAdoptedMiner(*search.candidate, search.record,
                          ReadCmdline(search.candidate->process.pid), &ReadDataDirOwnerAddress);
    (void)AppendLogLine(log_file, AdoptedLogLine(*out.adopted));  // a lost line is fine
  }
  out.logs = ReadLogTail(log_file, kMinerLogRingLines);
  return out;
}

}  // namespace zelk::desktop::process
