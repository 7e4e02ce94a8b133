/*
 * Maps the arguments to one mode and its outcome to the process's exit status. Every branch of
 * RunCommandLine returns, so at most one of the sidecar, query and daemon entries runs. The parsed
 * Config carries the settings onward: the query mode gets the part that QueryRequestOf selects,
 * the daemon gets all of it.
 */
#include "cmd/zelk-miner/cli/command_line.h"

#include "cmd/zelk-miner/cli/flags.h"
#include "cmd/zelk-miner/cli/usage.h"
#include "cmd/zelk-miner/cli/version.h"
#include "platform/flag/errors.h"
#include "platform/flag/flag_set.h"

namespace zelk::miner {

// Folds -all into the four selectors, so the request needs no field for it: -all alone sets all
// four to true.
QueryRequest QueryRequestOf(const Config& c) {
  return QueryRequest{
      .gateway = c.gateway,
      .miner = c.miner,
      .status = c.status || c.all,
      .rewards = c.rewards || c.all,
      .challenges = c.challenges || c.all,
      .params = c.params || c.all,
      .json = c.json,
      .watch = c.watch,
  };
}

bool SelectsQueryMode(const Config& c) {
  return c.status || c.rewards || c.challenges || c.params || c.all;
}

int RunCommandLine(std::span<const std::string> args, const ProgramIo& io,
                   const ModeEntries& modes) {
  if (modes.start_up) {
    if (const core::Status st = modes.start_up(); !st) {
      io.Log(st.error().Text());
      return 1;
    }
  }
  if (!args.empty() && args[0] == "upload-sidecar") {
    // An error may have no kind, hence the null test before its codespace is read; such an error
    // is logged and exits with 1.
    const core::Status st = modes.upload_sidecar(args.subspan(1), io);
    // The sidecar's own flag parser has printed its message and usage already.
    if (!st && st.error().Kind() != nullptr &&
        st.error().Kind()->codespace == flag::kFlagCodespace) {
      return st.error().Is(flag::HelpRequested()) ? 0 : 2;
    }
    if (!st) {
      io.Log("upload-sidecar: " + st.error().Text());
      return 1;
    }
    return 0;
  }

  Config config;
  flag::FlagSet set("zelk-miner");
  // The flags write into config through pointers, so it is declared before the set and outlives
  // it.
  DefineFlags(set, config);
  set.SetOutput(io.write_stderr);
  set.SetUsage([&set] { PrintUsage(set); });

  // Tested before parsing because a bare "help" is not a flag: the parser would stop there and the
  // daemon would start.
  if (!args.empty() && (args[0] == "help" || args[0] == "--help")) {
    set.Usage();
    return 0;
  }
  if (const core::Status st = set.Parse(args); !st) {
    // The parser has printed its line and the usage text already.
    return st.error().Is(flag::HelpRequested()) ? 0 : 2;
  }
  if (config.version) {
    io.write_stdout(VersionLine() + "\n");
    return 0;
  }
  if (SelectsQueryMode(config)) {
    const core::Status st = modes.query(QueryRequestOf(config), io);
    if (!st) {
      io.Log("query: " + st.error().Text());
      return 1;
    }
    return 0;
  }
  return modes.daemon(config, io);
}

}  // namespace zelk::miner
