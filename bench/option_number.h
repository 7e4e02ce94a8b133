// A benchmark's whole-number option, read as the core's ParseUint reads an unsigned decimal
// text, and held to the range the benchmark allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::bench {

// The value of `text` given for `option` when it is a decimal number from `least` to `most`;
// otherwise none, with a line on standard error naming `program`, the option and why.
std::optional<uint64_t> OptionNumber(std::string_view program, std::string_view option,
                                     std::string_view text, uint64_t least, uint64_t most);

}  // namespace zelk::bench
