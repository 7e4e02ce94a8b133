// The addresses a miner announces.
#pragma once

#include <string>
#include <vector>

namespace zelk::p2pnet {

// The host's addresses in order, each /ip4/ address of two or more components rewritten with
// its first IP replaced by `public_host` when that (used untrimmed) is an IPv4 literal; the
// result keeps the first occurrence of each text.
std::vector<std::string> AnnounceAddrs(const std::vector<std::string>& host_addrs,
                                       const std::string& public_host);

}  // namespace zelk::p2pnet
