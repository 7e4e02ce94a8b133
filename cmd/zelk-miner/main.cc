// zelk-miner: the storage miner of the Ostrel network.
#include <string>
#include <vector>

#include "cmd/zelk-miner/startup/command_line.h"
#include "cmd/zelk-miner/startup/mode_entries.h"
#include "cmd/zelk-miner/startup/program_io.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zelk::miner::RunCommandLine(args, zelk::miner::ProcessIo(),
                                     zelk::miner::BuiltInModes());
}
