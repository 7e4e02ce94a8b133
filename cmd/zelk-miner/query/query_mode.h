// The read-only query mode (-status, -rewards, -challenges, -params, -all): reads a miner's
// standing, its rewards, its pending challenges and the chain's mining parameters from the
// gateway and prints them as text or as one JSON document, once or every -watch interval. It
// reads no key, takes no lock, opens no data directory and sends nothing to the chain.
#pragma once

#include <functional>
#include <string_view>

#include "cmd/zelk-miner/cli/program_io.h"
#include "cmd/zelk-miner/cli/query_request.h"
#include "cmd/zelk-miner/core/context.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/http/client.h"

namespace zelk::miner {

// What one run of the mode uses: the gateway client (15 s, 1 MiB), the context that a signal
// ends, standard output, and the log.
struct QueryServices {
  http::Client* client = nullptr;
  const Context* ctx = nullptr;
  std::function<void(std::string_view)> out;
  core::LogFn log;
};

// Checks the selection ("-gateway is required for query flags", "-miner is required for
// -status/-rewards/-challenges", "-watch must not be negative"), then runs the passes. A pass
// fetches everything first and prints only when every fetch succeeded. Run once, a failed
// pass is the result, so the program exits with status 1 when the query could not be
// answered. Repeating, each failed pass is logged as "query: %v" and the next tick tries
// again; when the context ends, the result is the last failure if no pass since it succeeded
// (a pass cut short by the end itself does not count).
core::Status RunQueryModeWith(const QueryRequest& request, const QueryServices& services);

// RunQueryModeWith over a libcurl client, a context ended by SIGINT or SIGTERM and `io`.
core::Status RunQueryMode(const QueryRequest& request, const ProgramIo& io);

}  // namespace zelk::miner
