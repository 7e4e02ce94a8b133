// Case-blind text tests of error texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zelk::miner {

// ASCII letters lowered, every other byte kept.
std::string LowerAscii(std::string_view text);
// True when `text` contains any of `needles`.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles);

}  // namespace zelk::miner
