// The command lines the client gives the miner: the mining daemon's and the clean-up mode's.
// Each flag and each value is one argument; the key itself is never one (it goes to standard
// input, announced by the last argument, -key-stdin).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/mining/config/validate_config.h"

namespace zelk::desktop::mining {

inline constexpr const char* kDefaultGateway = "http://localhost:8080";
inline constexpr uint64_t kMainnetFreeDiskFloor = 322122547200;  // 300 GiB
inline constexpr uint64_t kTestnetFreeDiskFloor = 107374182400;  // 100 GiB

// "chainUrl" of `config` unchanged when it is a text, else kDefaultGateway.
std::string GatewayOf(const nlohmann::json& config);

struct MinerArgsInput {
  std::string gateway;
  std::string listen;     // the listen address after the port choice
  std::string data_dir;
  std::string endpoint;
  uint64_t free_disk_floor = 0;
};

// The disk the miner is told to keep free while it runs, when the free disk its start needs is
// below what the miner would keep by itself (a tenth of the capacity, 1 to 20 GiB): a miner
// started on less free disk than it keeps would refuse every upload. Never 0, which would turn
// the miner's disk guard off. Nothing for the networks' own floors, which are above it.
std::optional<uint64_t> DiskReserveUnderFloor(uint64_t capacity, uint64_t free_disk_floor);

// -gateway G -addr A -data D -endpoint E -capacity C -stake <wei> -min-free-disk F
// [-disk-reserve R (DiskReserveUnderFloor)]
// [-p2p-listen L -p2p-quic] [-p2p-peers P] (-chain-rpc R -upload-auth enforce | -upload-auth
// off) -key-stdin, with the p2p, stake and capacity values from `checked` and the chain RPC
// from "chainRpc" of `config`, trimmed.
std::vector<std::string> MinerArgs(const nlohmann::json& config,
                                   const CheckedMiningConfig& checked, const MinerArgsInput& in);

// -cleanup-only -gateway G -data D -cleanup-idle 20s -key-stdin.
std::vector<std::string> CleanupArgs(const std::string& gateway, const std::string& data_dir);

// `program` and `args` joined by single blanks, for the log.
std::string CommandLineText(const std::string& program, const std::vector<std::string>& args);

}  // namespace zelk::desktop::mining
