/*
 * Builds the two commands around one shared gateway list, so that what "proxy_evm_gateways" sets
 * is what "proxy_evm" checks on its next call.
 */
#include "clients/desktop/src/http_proxy/proxy_commands.h"

#include "clients/desktop/src/command/args.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::http_proxy {

std::vector<Command> ProxyCommands(ProxyPolicy policy) {
  // Set is not const, so the gateways command needs a mutable pointer to the list.
  auto page = std::const_pointer_cast<PageGateways>(policy.page_gateways);
  if (!page) page = std::make_shared<PageGateways>();
  // Must come before the lambda below copies the policy; otherwise a list created here would never
  // reach ProxyEvm.
  policy.page_gateways = page;
  Command proxy{"proxy_evm", true,
                [policy](const nlohmann::json& args) -> core::Result<nlohmann::json> {
                  ASSIGN_OR_RETURN(nlohmann::json payload, ArgJson(args, "proxy_evm", "payload"));
                  return ProxyEvm(payload, policy);
                }};
  Command gateways{"proxy_evm_gateways", false,
                   [page](const nlohmann::json& args) -> core::Result<nlohmann::json> {
                     ASSIGN_OR_RETURN(std::vector<std::string> urls,
                                      ArgTextList(args, "proxy_evm_gateways", "gateways"));
                     RETURN_IF_ERROR(page->Set(urls));
                     return nlohmann::json(true);
                   }};
  return {std::move(proxy), std::move(gateways)};
}

}  // namespace zelk::desktop::http_proxy
