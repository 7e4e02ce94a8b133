// zelk-miner: the storage miner of the Ostrel network.
#include <csignal>
#include <string>
#include <vector>

#include "cmd/zelk-miner/cli/command_line.h"
#include "cmd/zelk-miner/cli/mode_entries.h"
#include "cmd/zelk-miner/cli/program_io.h"
#include "platform/os/heap_reuse.h"
#include "platform/os/open_file_limit.h"

int main(int argc, char** argv) {
  // The miner outlives whoever started it: a desktop client that ended leaves its output pipes
  // without a reader. A write there fails with EPIPE and the line is lost; the miner goes on.
  std::signal(SIGPIPE, SIG_IGN);
  // The HTTP service and the peer network hold a descriptor per connection; the soft limit
  // (often 1,024) would refuse clients long before the server's own cap. Where it cannot be
  // raised, the miner runs with the limit it has.
  (void)zelk::os::RaiseOpenFileLimit();
  // Upload bodies and shards are reused from the heap instead of being mapped and unmapped per
  // request (heap_reuse.h).
  (void)zelk::os::ReuseLargeAllocations();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zelk::miner::RunCommandLine(args, zelk::miner::ProcessIo(),
                                     zelk::miner::BuiltInModes());
}
