// The URL rules of the network diagnostics: how a probed URL is judged usable, how it is shown
// in the report (never with credentials or a query, which may carry tokens), and how a base
// URL's status URL is formed. URLs are read as a browser reads them (encoding/web_url.h).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding/web_url.h"

namespace zelk::desktop::network {

// The text trimmed and parsed; "" when it does not parse or has no host. Otherwise the URL's
// serialisation without user name, password, query and fragment. Any scheme.
std::string SanitizeProbeUrl(std::string_view text);

// The text trimmed and parsed as an http or https URL with a host (user name, password,
// query and fragment kept). Error classes: "invalid_url" (empty, no parse, no host),
// "unsupported" (another scheme).
std::expected<encoding::WebUrl, std::string_view> ParseProbeUrl(std::string_view text);

// The status URL of a base URL: its path without trailing "/" followed by "/status" (a path
// that is then empty or already "/status" becomes "/status"), without query and fragment.
// Nothing when ParseProbeUrl refuses the text.
std::optional<std::string> StatusUrlOf(std::string_view text);

}  // namespace zelk::desktop::network
