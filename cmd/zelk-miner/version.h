// The miner program's version text.
#pragma once

#include <string_view>

namespace zelk::miner {

std::string_view Version();

}  // namespace zelk::miner
