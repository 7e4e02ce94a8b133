// The choice of at most `limit` addresses a miner announces.
#pragma once

#include <string>
#include <vector>

namespace zelk::miner {

inline constexpr int kAnnounceAddrLimit = 8;

// Unchanged (duplicates included) when limit < 1 or the list already fits. Otherwise, after
// dropping repeated texts: every circuit address ("/p2p-circuit" in it), the first QUIC
// ("/quic-v1"), the first TCP ("/tcp/"), the other QUIC, the other TCP, then the rest, each
// class in list order, up to the limit.
std::vector<std::string> CapAnnounceAddrs(const std::vector<std::string>& addrs, int limit);

}  // namespace zelk::miner
