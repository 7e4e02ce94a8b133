// The steps the mining start and the clean-up start share. Internal to the mining control.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "clients/desktop/src/mining/mining_shared.h"

namespace zelk::desktop::mining {

// The wallet's key text, wiped when it goes.
struct KeyText {
  std::string text;
  KeyText() = default;
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  ~KeyText() { ZeroizeString(text); }
};

// The key of the wallet "minerAddress" names, when it is unlocked.
std::optional<std::string> LookUpKey(MiningManager::Shared& s, const nlohmann::json& config);

// The data folder of a start: PickMiningDataDir over "dataDir", the application folder and the
// network word.
std::string StartDataDir(const MiningManager::Shared& s, const nlohmann::json& config);

// True when "chainUrl" is a text that is blank or not an http(s) URL: the miner would be given
// a gateway it cannot use (an empty -gateway value included).
bool GatewayRefused(const nlohmann::json& config);

}  // namespace zelk::desktop::mining
