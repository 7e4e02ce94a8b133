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

// `status` is "ok" while the store can do its work (Miner::StoreNow), "degraded" otherwise,
// with `store` naming its state and `reason` saying why.
nlohmann::json HealthBody(const Miner& m, const BuildInfo& build);
// Whether HealthBody would say "ok": its text is then fixed for the miner's life.
bool HealthOk(const Miner& m);
nlohmann::json VersionBody(const Miner& m, const BuildInfo& build);
nlohmann::json CapabilitiesBody(const Miner& m, const BuildInfo& build);
nlohmann::json IdentityBody(const Miner& m);
// `now_unix_nanos` decides `serving`. `status` and `store` as in /health, `store` an object
// with the state, the reason and the count of shards known corrupt. `data_dir` is the data
// directory as configured for a reader on this machine (`local`), and its last component
// alone for anyone else.
nlohmann::json StatusBody(const Miner& m, int64_t now_unix_nanos, bool local = true);

}  // namespace zelk::miner
