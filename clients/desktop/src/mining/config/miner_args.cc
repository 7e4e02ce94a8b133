/*
 * Builds the miner's argument lists and their printable form. MinerArgs joins three sources:
 * values already checked in CheckedMiningConfig, the choices passed in MinerArgsInput, and the
 * chain RPC read straight from the settings.
 */
#include "clients/desktop/src/mining/config/miner_args.h"

#include <algorithm>

#include "clients/desktop/src/mining/config/mining_config.h"
#include "clients/desktop/src/mining/config/value_rules.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::mining {

std::string GatewayOf(const nlohmann::json& config) {
  // An empty text is still a text and is passed on as it is; only a missing member or one of
  // another kind gets the default.
  return ConfigString(config, "chainUrl").value_or(kDefaultGateway);
}

std::optional<uint64_t> DiskReserveUnderFloor(uint64_t capacity, uint64_t free_disk_floor) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // A capacity of 50 GiB gives 5 GiB, 2 GiB is raised to 1 GiB, and 1 TiB is cut to 20 GiB.
  const uint64_t derived = std::clamp(capacity / 10, kGiB, 20 * kGiB);
  if (free_disk_floor >= derived) return std::nullopt;
  // With 50 GiB of capacity, a floor of 2 GiB gives a reserve of 2 GiB, a floor of 0 gives 1 byte,
  // and a floor of 5 GiB or more adds no flag.
  return std::max<uint64_t>(free_disk_floor, 1);
}

std::vector<std::string> MinerArgs(const nlohmann::json& config,
                                   const CheckedMiningConfig& checked, const MinerArgsInput& in) {
  std::vector<std::string> a = {"-gateway",   in.gateway,
                                "-addr",      in.listen,
                                "-data",      in.data_dir,
                                "-endpoint",  in.endpoint,
                                "-capacity",  std::to_string(checked.capacity),
                                "-stake",     ParseStakeAmount(checked.stake),
                                "-min-free-disk", std::to_string(in.free_disk_floor)};
  if (auto reserve = DiskReserveUnderFloor(checked.capacity, in.free_disk_floor)) {
    a.insert(a.end(), {"-disk-reserve", std::to_string(*reserve)});
  }
  if (!checked.p2p_listen.empty()) {
    a.insert(a.end(), {"-p2p-listen", checked.p2p_listen, "-p2p-quic"});
  }
  if (!checked.p2p_peers.empty()) a.insert(a.end(), {"-p2p-peers", checked.p2p_peers});
  // Trimming comes first so that a blank setting counts as no chain RPC and selects "-upload-auth
  // off".
  const std::string rpc(core::TrimSpace(ConfigText(config, "chainRpc")));
  if (!rpc.empty()) {
    a.insert(a.end(), {"-chain-rpc", rpc, "-upload-auth", "enforce"});
  } else {
    a.insert(a.end(), {"-upload-auth", "off"});
  }
  a.push_back("-key-stdin");
  return a;
}

std::vector<std::string> CleanupArgs(const std::string& gateway, const std::string& data_dir) {
  return {"-cleanup-only", "-gateway", gateway, "-data", data_dir, "-cleanup-idle", "20s",
          "-key-stdin"};
}

std::string CommandLineText(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  // Nothing is quoted, so an argument holding a blank cannot be told from two arguments in this
  // text.
  for (const std::string& a : args) text += " " + a;
  return text;
}

}  // namespace zelk::desktop::mining
