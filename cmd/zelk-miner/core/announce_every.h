// How often a serving miner sends its provider announcement: the chain's record of it is how
// other miners tell a miner that is up from one that is not.
#pragma once

#include <chrono>

namespace zelk::miner {

inline constexpr std::chrono::seconds kAnnounceEvery{300};

}  // namespace zelk::miner
