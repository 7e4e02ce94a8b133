// The processes of the machine, as /proc lists them.
#pragma once

#include <vector>

namespace zelk::desktop::process {

// The pids of the numeric entries of /proc, in ascending order; empty when /proc cannot be
// read.
std::vector<int> ListPids();

}  // namespace zelk::desktop::process
