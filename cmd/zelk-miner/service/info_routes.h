// The bodies of the HTTP service's information routes: /health, /-/version,
// /-/capabilities, /identity and /status. Each reads only state held in memory.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/core/miner.h"

namespace zelk::miner {

// The build identity the service reports.
struct BuildInfo {
  std::string version = "dev";
  std::string commit = "unknown";
  std::string build_time = "unknown";
};

inline constexpr const char* kServiceName = "zelk-miner";
inline constexpr const char* kApiVersion = "v1";

nlohmann::json HealthBody(const Miner& m, const BuildInfo& build);
nlohmann::json VersionBody(const Miner& m, const BuildInfo& build);
nlohmann::json CapabilitiesBody(const Miner& m, const BuildInfo& build);
nlohmann::json IdentityBody(const Miner& m);
// `now_unix_nanos` decides `serving`.
nlohmann::json StatusBody(const Miner& m, int64_t now_unix_nanos);

}  // namespace zelk::miner
