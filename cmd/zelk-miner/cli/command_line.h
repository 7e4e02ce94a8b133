// The entry of zelk-miner: chooses what the process does from its arguments and runs it.
//
// In this order:
//   0. the start-up of the modes (ModeEntries::start_up); its error is logged with its text
//      alone, exit 1, and nothing else runs.
//   1. first argument "upload-sidecar": the sidecar gets every later argument; its error is
//      logged as "upload-sidecar: %v" (exit 1), else exit 0; an error of its flag parser,
//      which has printed it with the usage, exits with 2 (0 for a help request). No miner flag is defined or read.
//   2. first argument "help" or "--help": the usage text on standard error, exit 0.
//   3. the flags are parsed; a parse error prints the parser's line and the usage text (exit
//      2); "-h" or "-help" print the usage text (exit 0). Parsing stops at the first argument
//      that is not a flag; the rest is ignored.
//   4. -version: "zelk-miner <version> (<commit>, built <time>)" on standard output, exit 0,
//      whatever else is set.
//   5. any of -status, -rewards, -challenges, -params, -all: the query mode (-all selects all
//      four); its error is logged as "query: %v" (exit 1), else exit 0. No key is read.
//   6. otherwise the daemon (or the clean-up mode), which gives the exit status.
#pragma once

#include <span>
#include <string>

#include "cmd/zelk-miner/cli/config.h"
#include "cmd/zelk-miner/cli/mode_entries.h"
#include "cmd/zelk-miner/cli/program_io.h"
#include "cmd/zelk-miner/cli/query_request.h"

namespace zelk::miner {

// `args` are the arguments after the program name. Gives the process's exit status.
int RunCommandLine(std::span<const std::string> args, const ProgramIo& io,
                   const ModeEntries& modes);

// The query mode's request from the parsed settings.
QueryRequest QueryRequestOf(const Config& config);
// Whether the settings select the query mode (-json or -watch alone do not).
bool SelectsQueryMode(const Config& config);

}  // namespace zelk::miner
