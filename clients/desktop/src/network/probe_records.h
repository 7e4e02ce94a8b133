// The records of one diagnostics run. Fields are in their declared order, which is also the
// order of their JSON keys (report_json.h); an absent optional is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::desktop::network {

inline constexpr const char* kStateOk = "ok";
inline constexpr const char* kStateFailed = "failed";
inline constexpr const char* kStateSkipped = "skipped";

// The gateway, the chain RPC and the miner's public endpoint.
struct EndpointProbe {
  std::string state;
  std::optional<uint64_t> latency_ms;  // until the answer's head or the failure
  std::optional<uint16_t> status_code;
  std::string target;  // SanitizeProbeUrl form; "" when skipped
  std::optional<std::string> error;
};

// The ranged download: the five fields describe the last request made.
struct ThroughputProbe {
  std::string state;
  std::optional<uint64_t> latency_ms;
  std::optional<uint16_t> status_code;
  std::string target;
  std::optional<std::string> error;
  uint64_t bytes = 0;        // at most 1 MiB
  uint64_t duration_ms = 0;  // of the body transfer, at least 1 once one ran
  std::optional<double> bytes_per_second;
};

struct DnsProbe {
  std::string host;
  std::string state;
  std::optional<uint64_t> latency_ms;
  std::vector<std::string> addresses;  // distinct, sorted byte-wise
  std::optional<std::string> error;    // "timeout" or "dns"
};

// What the miner's /status reported.
struct MinerNodeStatus {
  std::optional<std::string> reachability;
  std::optional<bool> serving;
  std::optional<std::string> peer_id;
  std::vector<std::string> peer_addrs;
  std::optional<uint64_t> disk_free_bytes;
  std::optional<uint64_t> disk_reserve_bytes;
  std::optional<bool> disk_low;
  std::optional<uint64_t> last_relay_ok_unix;
};

// The miner's counters from /metrics.
struct MinerMetrics {
  std::optional<uint64_t> uploads_ok;
  std::optional<uint64_t> uploads_error;
  std::optional<uint64_t> shards_served;
  std::optional<uint64_t> proof_failures;
};

struct MinerProbe {
  std::string state;
  std::optional<uint64_t> latency_ms;
  std::string target;
  std::optional<std::string> error;
  std::optional<MinerNodeStatus> status;
  std::optional<MinerMetrics> metrics;
};

struct NetworkInterfaceInfo {
  std::string name;
  std::string kind;  // "physical", "vpn", "loopback" or "other"
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
  bool is_default = false;
};

struct NetworkDiagnostics {
  uint64_t checked_at = 0;  // Unix milliseconds
  std::vector<NetworkInterfaceInfo> interfaces;
  std::optional<std::string> default_interface;
  std::vector<DnsProbe> dns;
  EndpointProbe gateway;
  EndpointProbe chain_rpc;
  MinerProbe miner;
  EndpointProbe miner_endpoint;
  ThroughputProbe throughput;
  bool proxy_configured = false;
  std::vector<std::string> warnings;
};

}  // namespace zelk::desktop::network
