// The entries of the program's modes besides help and version: the upload sidecar, the
// read-only query mode and the daemon (which also runs the clean-up mode). The command line
// chooses one and calls it; each lives with the code that implements it, and BuiltInModes()
// names the ones this build carries.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "cmd/zelk-miner/cli/config.h"
#include "cmd/zelk-miner/cli/program_io.h"
#include "cmd/zelk-miner/cli/query_request.h"
#include "platform/core/error.h"

namespace zelk::miner {

// Runs the upload sidecar with the arguments after the word "upload-sidecar" (it parses its
// own flags) until it ends; an error is logged as "upload-sidecar: %v" and exits with 1, except
// an error of its flag parser (codespace "flag"), which exits with 2 (0 for a help request).
using UploadSidecarEntry =
    std::function<core::Status(std::span<const std::string> args, const ProgramIo& io)>;

// Runs the query mode; an error (a bad selection, or a query that could not be answered) is
// logged as "query: %v" and exits with 1.
using QueryEntry = std::function<core::Status(const QueryRequest& request, const ProgramIo& io)>;

// Runs the daemon, or the clean-up mode with -cleanup-only, from its first start-up step (the
// reconnect window check; the key is read in its second step with ReadMinerKey) to its end, and
// gives the exit status: 0 for an orderly end, 1 after a fatal stop that it has logged.
using DaemonEntry = std::function<int(const Config& config, const ProgramIo& io)>;

// The program's start-up before any mode (help and version included) runs; an error is logged
// with its text alone and exits with 1. None: nothing to start.
using StartUpEntry = std::function<core::Status()>;

struct ModeEntries {
  StartUpEntry start_up;
  UploadSidecarEntry upload_sidecar;
  QueryEntry query;
  DaemonEntry daemon;
};

// The modes of this build (mode_entries.cc, in the target zelk_miner_modes, which links the
// libraries of the modes), with the chain modules' start-up (module_startup.h). One that is not built yet is a stand-in that fails with a text
// saying so ("... is not available in this build").
ModeEntries BuiltInModes();

}  // namespace zelk::miner
