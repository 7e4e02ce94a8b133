// The embedded web interface as a window test serves it: a copy of its build in the test's
// home whose start first stores a given state document (the chain URL, wallets, files) in local
// storage, as a person's earlier session would have left it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "clients/desktop/src/shell/tests/app_process.h"

namespace zelk::desktop::testing {

// Copies the interface whose index.html is `index` to `home`/page and makes its start store
// `state` as the state document, then run `script` (JavaScript, may be empty), before the
// interface's module. The folder to serve (ZELK_DESKTOP_ASSETS_DIR).
std::filesystem::path SeededInterface(const TempHome& home, const std::filesystem::path& index,
                                      const nlohmann::json& state, const std::string& script = "");

// A state document with the chain at `gateway`, English, and one wallet ("Main Wallet", no
// key on this machine) at `address`.
nlohmann::json OneWalletState(const std::string& gateway, const std::string& address);

}  // namespace zelk::desktop::testing
