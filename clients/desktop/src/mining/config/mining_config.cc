/*
 * Reads single members of the settings object; ConfigText and IsMainnet build on ConfigString, so
 * a member of the wrong kind behaves like a missing one.
 */
#include "clients/desktop/src/mining/config/mining_config.h"

namespace zelk::desktop::mining {

std::optional<std::string> ConfigString(const nlohmann::json& config, std::string_view key) {
  if (!config.is_object()) return std::nullopt;
  auto it = config.find(key);
  // The kind is checked before get, which throws for a value that is not a string.
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string ConfigText(const nlohmann::json& config, std::string_view key) {
  return ConfigString(config, key).value_or("");
}

bool IsMainnet(const nlohmann::json& config) { return ConfigText(config, "network") == "mainnet"; }

}  // namespace zelk::desktop::mining
