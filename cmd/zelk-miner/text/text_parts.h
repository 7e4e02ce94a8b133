// Splitting a text id into its fields.
#pragma once

#include <string_view>
#include <vector>

namespace zelk::miner {

// The pieces of `text` between the `sep` characters, empty ones included: "a::b" gives "a",
// "", "b"; "" gives one empty piece. The pieces view `text`.
std::vector<std::string_view> SplitAt(std::string_view text, char sep);

}  // namespace zelk::miner
