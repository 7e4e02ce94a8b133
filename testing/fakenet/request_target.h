// A request target split into its path segments and its query parameters, both
// percent-decoded ("/miners/0xab/rewards?x=1" -> {"miners", "0xab", "rewards"}, {x: 1}).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::fakenet {

struct RequestTarget {
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;
  // The first value of a query parameter, empty when absent.
  std::string Query(std::string_view key) const;
};

RequestTarget SplitTarget(std::string_view target);

std::string LowerAscii(std::string_view s);

}  // namespace zelk::fakenet
