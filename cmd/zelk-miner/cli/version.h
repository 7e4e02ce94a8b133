// The miner program's build identity: version (default "dev"), commit and build time (default
// "unknown"), fixed when the program is built (CMake cache variables ZELK_MINER_VERSION,
// ZELK_MINER_COMMIT and ZELK_MINER_BUILD_TIME).
#pragma once

#include <string>
#include <string_view>

namespace zelk::miner {

std::string_view Version();
std::string_view Commit();
std::string_view BuildTime();

// The -version line without its line feed: "zelk-miner <version> (<commit>, built <time>)".
std::string VersionLine();

}  // namespace zelk::miner
