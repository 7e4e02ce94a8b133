// The options of a start of the program, read from its command line before anything else:
//
//   zelk_desktop [--gateway URL] [--min-free-disk BYTES] [link ...]
//
//   --gateway URL          the gateway of the network this start talks to: the page checks it
//                          as Settings -> Network checks a gateway before it saves one (its
//                          /status must name the network's chain) and then saves it there, or
//                          refuses it with a notice and keeps the saved one. URL: an http(s)
//                          URL with a host, without user name, password, query or fragment.
//   --min-free-disk BYTES  the free disk a mining start needs, in place of the networks' own
//                          floors (100 GiB and 300 GiB, in the page as natively), for a network of one's
//                          own on this machine: taken only together with a --gateway on
//                          127.0.0.1, [::1] or localhost, the interface's mark of a local
//                          network. The miner still applies the chain's own minimum.
//
// Each may also be written "--name=value". Any other argument that starts with "--" is refused;
// the other arguments are the links of deep_links.h. Only a first start reads them: a start that
// hands its arguments to a running instance is refused when it carries any of them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace zelk::desktop {

struct StartOptions {
  std::optional<std::string> gateway;  // trimmed, as given
  std::optional<uint64_t> min_free_disk;

  bool Any() const { return gateway.has_value() || min_free_disk.has_value(); }
};

// The options among `args` (the command line without the program's name). Errors name the
// option and say what it takes.
[[nodiscard]] core::Result<StartOptions> ParseStartOptions(const std::vector<std::string>& args);

// What the page is told of `options` before its own scripts run (the members of
// window.__ZELK_START__: "gateway", "minFreeDiskBytes"), or nothing when none was given.
std::optional<nlohmann::json> StartPageConfig(const StartOptions& options);

// The refusal a running instance answers a second start carrying options with.
inline constexpr const char* kStartOptionsTooLate =
    "zelk_desktop is already running in this session: --gateway and --min-free-disk take "
    "effect only when it starts; quit it first";

}  // namespace zelk::desktop
