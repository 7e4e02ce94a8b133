// The record of a miner that the client did not start this run but took over at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/process/miner_finder.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::process {

struct AdoptedMiner {
  std::string addr;           // its -addr, possibly empty
  std::string endpoint;       // its -endpoint, possibly empty
  std::string miner_address;  // the wallet it mines for, possibly empty
  uint64_t started_at = 0;    // whole seconds since the Unix epoch; 0 when not recorded
  uint32_t pid = 0;           // never 0
  // Who `pid` was when adopted: every signal later is sent only while it still names this
  // process.
  ProcessIdentity process;
};

// Reads the owner record's miner address in a data folder (ReadDataDirOwnerAddress, or a fake).
using OwnerReader = std::optional<std::string> (*)(const std::string& data_dir);

// The record for `candidate`, from its command line `args` (its -data, -addr and -endpoint
// values) and, where those are missing, from the pid file's `record`: the data folder is -data,
// else the record's dataDir; the miner address is the one that folder's owner record names,
// else the record's; addr and endpoint are the flags' values, else the record's.
AdoptedMiner BuildAdoptedMiner(const MinerCandidate& candidate,
                               const std::optional<MinerPidRecord>& record,
                               const std::vector<std::string>& args, OwnerReader read_owner);

// "startup: adopted running miner pid=<pid> address=<miner address> addr=<addr>".
std::string AdoptedLogLine(const AdoptedMiner& miner);

}  // namespace zelk::desktop::process
