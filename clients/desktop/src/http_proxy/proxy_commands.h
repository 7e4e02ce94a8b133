// The EVM request proxy's command, for the dispatcher.
#pragma once

#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/http_proxy/proxy_evm.h"

namespace zelk::desktop::http_proxy {

// `proxy_evm` (asynchronous): argument `payload` (any JSON); answers ProxyEvm's result.
std::vector<Command> ProxyCommands(ProxyPolicy policy);

}  // namespace zelk::desktop::http_proxy
