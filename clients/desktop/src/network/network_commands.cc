#include "clients/desktop/src/network/network_commands.h"

#include "clients/desktop/src/network/diagnostics_input.h"
#include "clients/desktop/src/network/report_json.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::network {

std::vector<Command> NetworkCommands(DiagnosticsEnvironment env) {
  Command diagnostics{"network_diagnostics", true,
                      [env](const nlohmann::json& args) -> core::Result<nlohmann::ordered_json> {
                        ASSIGN_OR_RETURN(NetworkDiagnosticsInput input, ReadDiagnosticsInput(args));
                        // The report is written by its own writer and handed on as a value that
                        // keeps its members in the writer's order.
                        const std::string text =
                            WriteDiagnosticsJson(GatherNetworkFacts(input, env));
                        auto report = core::ReadJson(text);
                        if (!report) return core::Fail("network diagnostics: report is not JSON");
                        return std::move(*report);
                      }};
  return {std::move(diagnostics)};
}

}  // namespace zelk::desktop::network
