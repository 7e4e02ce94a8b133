// The owner record a miner keeps in its data folder, miner-owner.json: a JSON object whose
// member "minerAddress" (a text) names the wallet the folder mines for. Other members are the
// miner's and are not read here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop::process {

// The non-empty "minerAddress" of the record text, or nullopt.
std::optional<std::string> ParseDataDirOwnerAddress(std::string_view text);

// The same, read from <data_dir>/miner-owner.json; nullopt when it is missing or unreadable.
std::optional<std::string> ReadDataDirOwnerAddress(const std::string& data_dir);

}  // namespace zelk::desktop::process
