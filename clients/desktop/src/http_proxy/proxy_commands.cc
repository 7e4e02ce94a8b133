#include "clients/desktop/src/http_proxy/proxy_commands.h"

#include "clients/desktop/src/command/args.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::http_proxy {

std::vector<Command> ProxyCommands(ProxyPolicy policy) {
  Command proxy{"proxy_evm", true,
                [policy](const nlohmann::json& args) -> core::Result<nlohmann::json> {
                  ASSIGN_OR_RETURN(nlohmann::json payload, ArgJson(args, "proxy_evm", "payload"));
                  return ProxyEvm(payload, policy);
                }};
  return {std::move(proxy)};
}

}  // namespace zelk::desktop::http_proxy
