// The chain id a gateway reports at "<chain_url>/status", accepted only when it names one of
// the networks this client knows (config/network_constants.h), so that a page cannot have a
// vault key derived for a chain id of its own choosing.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/http/client.h"

namespace zelk::desktop::signer {

// The chain URL as the page's calls share it: white space trimmed at both ends, every
// trailing "/" removed.
std::string NormaliseChainUrl(std::string_view chain_url);

// The chain id of a /status body: the top-level "chain_id", or "chainId" only when "chain_id"
// is absent; a member that is not a JSON string counts as empty; trimmed. Errors: "reply is
// not JSON", "chain did not report a chain_id" (nothing left), "chain reported an unknown
// chain_id" (not a known network).
core::Result<std::string> ChainIdOfStatus(std::string_view body);

// GET <normalised url>/status within 10 seconds, replies up to 1 MiB. A transport failure or
// time-out is the client's error; a status from 400 to 599 is
// "GET \"<url>\": <status> <reason>", a body that is not JSON
// "GET \"<url>\": reply is not JSON"; then ChainIdOfStatus.
core::Result<std::string> FetchChainId(http::Client& client, std::string_view normalised_url);

}  // namespace zelk::desktop::signer
