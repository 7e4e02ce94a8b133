// The mining settings the web interface sends, `MiningConfig`: one JSON object read member by
// member. A member read as text gives its string, and "" for a missing member or one of
// another kind:
//   "minerAddress" "network" "dataDir" "chainUrl" "chainRpc" "addr" "endpoint" "p2pListen"
//   "p2pPeers" "minerBin"        texts
//   "capacity"                   a non-negative integer or a text of digits (bytes)
//   "stake"                      any JSON value: whole tokens with up to 18 decimals
// Members nobody reads are ignored.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop::mining {

// The member `key` when `config` is an object holding a string there, else "".
std::string ConfigText(const nlohmann::json& config, std::string_view key);

// The member `key` when it is a string, else nullopt (a missing member, or one of another
// kind).
std::optional<std::string> ConfigString(const nlohmann::json& config, std::string_view key);

// True exactly when "network" is the text "mainnet".
bool IsMainnet(const nlohmann::json& config);

}  // namespace zelk::desktop::mining
