// zelk-miner's usage text: a fixed 685-byte header ending with "Flags:" and a line feed, then
// the flag listing in Go's PrintDefaults format. Printed on standard error for "help",
// "--help", "-h", "-help" and after a command-line parse error.
#pragma once

#include <string_view>

#include "platform/flag/flag_set.h"

namespace zelk::miner {

extern const std::string_view kUsageHeader;

// Writes the header and the listing of `set` to the set's output.
void PrintUsage(const flag::FlagSet& set);

}  // namespace zelk::miner
