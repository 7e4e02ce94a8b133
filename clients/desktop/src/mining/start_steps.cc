/*
 * Reads the start's inputs from the config: the wallet key, the data folder and whether the
 * gateway is unusable. Each helper only looks and decides, leaving the refusal to its caller.
 */
#include "clients/desktop/src/mining/start_steps.h"

#include "clients/desktop/src/mining/config/data_dir.h"
#include "clients/desktop/src/mining/config/mining_config.h"
#include "clients/desktop/src/mining/config/value_rules.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::mining {

std::optional<std::string> LookUpKey(MiningManager::Shared& s, const nlohmann::json& config) {
  return s.options.keys->UnlockedKeyHex(ConfigText(config, "minerAddress"));
}

std::string StartDataDir(const MiningManager::Shared& s, const nlohmann::json& config) {
  return PickMiningDataDir(ConfigString(config, "dataDir"), s.options.app_dir,
                           IsMainnet(config) ? "mainnet" : "testnet");
}

bool GatewayRefused(const nlohmann::json& config) {
  const std::optional<std::string> gateway = ConfigString(config, "chainUrl");
  return gateway && (core::TrimSpace(*gateway).empty() || !IsHttpUrl(*gateway));
}

}  // namespace zelk::desktop::mining
