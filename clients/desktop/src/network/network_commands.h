// The network diagnostics command, for the dispatcher.
#pragma once

#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/network/diagnostics.h"

namespace zelk::desktop::network {

// `network_diagnostics` (asynchronous): argument `input` (diagnostics_input.h); answers the
// report (report_json.h) once the argument is read, whatever the probes find.
std::vector<Command> NetworkCommands(DiagnosticsEnvironment env = DiagnosticsEnvironment::System());

}  // namespace zelk::desktop::network
