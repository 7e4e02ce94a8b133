// The sidecar's output copied into "upload-sidecar.log": one detached thread per output pipe,
// each owning its pipe and its copy of the log path. Lines are cut as the miner's output is
// (mining/output_lines.h): bytes that are not UTF-8 become U+FFFD and the copy goes on, so a
// stray byte never leaves the sidecar writing into a pipe nobody reads.
#pragma once

#include <string>

#include "clients/desktop/src/mining/miner_child.h"

namespace zelk::desktop::uploads {

// pump_sidecar_log: reads `pipe` through an 8 KiB buffer until its end or a read error,
// appending each line to `log_path`; then closes the pipe. Runs on the calling thread.
void PumpSidecarLog(mining::OwnedFd pipe, const std::string& log_path);

// start_sidecar_log_pumps: takes the child's standard output and error (those present) and
// starts a detached PumpSidecarLog for each.
void StartSidecarLogPumps(mining::ChildProcess& child, const std::string& log_path);

}  // namespace zelk::desktop::uploads
