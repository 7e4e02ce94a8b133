// The EVM request proxy's command, for the dispatcher.
#pragma once

#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/http_proxy/proxy_evm.h"

namespace zelk::desktop::http_proxy {

// `proxy_evm` (asynchronous): argument `payload` (any JSON); answers ProxyEvm's result.
// `proxy_evm_gateways` (on the main thread): argument `gateways` (list of texts), the base URLs
// of every gateway the page's pool holds now; answers true once they replace the ones named
// before, or PageGateways::Set's refusal. Both share `policy.page_gateways` (a list of their
// own when it is empty).
std::vector<Command> ProxyCommands(ProxyPolicy policy);

}  // namespace zelk::desktop::http_proxy
