// The probe of the miner this machine runs: its /status and /metrics on the loopback address
// derived from its listen address, read at the same time through the direct probe client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clients/desktop/src/network/probe_records.h"
#include "platform/http/client.h"

namespace zelk::desktop::network {

inline constexpr size_t kMinerBodyLimit = 1024 * 1024;

struct MinerStatusAnswer {
  std::optional<uint64_t> latency_ms;
  std::optional<MinerNodeStatus> status;
  std::optional<std::string> error;  // an error class
};

// GET <status URL>: 404 and 405 are "unsupported", other non-2xx "http", a body over 1 MiB or
// not a JSON object "parse", an object without any known key "unsupported".
MinerStatusAnswer ProbeMinerStatus(http::Client& client, std::string_view status_url);

// GET <metrics URL>: the counters, or nothing on any failure.
std::optional<MinerMetrics> FetchMinerMetrics(http::Client& client, std::string_view metrics_url);

// "skipped" (empty target) for a blank text; otherwise "failed" with the text as
// SanitizeProbeUrl shows it and the class.
MinerProbe SkippedOrFailedProbe(std::string_view text, std::string_view error_class);

// `client` is the direct probe client, or null when it could not be built. A listen address
// ":9090" is probed at 127.0.0.1:9090, an unspecified host (0.0.0.0, [::]) at the loopback
// address of its family. An address with "/", "?", "#" or "@", without a usable host and
// port, or on port 0 is "failed" with "invalid_url".
MinerProbe ProbeLocalMiner(http::Client* client, std::string_view miner_addr);

}  // namespace zelk::desktop::network
