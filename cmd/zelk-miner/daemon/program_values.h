// Program-wide values the miner prepares once, before any flag is read, for the parts that
// use them: the EVM reward claim's selector (ClaimSelector(), which the EVM claim client
// defines, so one definition serves both) and contract and the pattern that reads the expected
// account sequence out of a refused transaction. (The built-in minimum stake of the
// admission gates, the storage module's default min_miner_stake, is BuiltinMinStakeWei() of
// mining_gates.h.) The peer HTTP client for shard fetches during repair is built from
// kPeerHttpClientSettings by the HTTP client layer with the shard network's dial guard, which
// refuses non-public addresses; both arrive with those layers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string_view>

#include "cmd/zelk-miner/evm/evm_tx_client.h"

namespace zelk::miner {

// The reward claim contract: 0x0000000000000000000000000000000000000a03.
inline constexpr std::string_view kClaimContractAddress =
    "0x0000000000000000000000000000000000000a03";
const std::array<uint8_t, 20>& ClaimContract();

// "expected ([0-9]+), got": group 1 is the account sequence the chain expected.
const std::regex& SequencePattern();

// The peer HTTP client's limits.
struct PeerHttpClientSettings {
  std::chrono::seconds dial_timeout{10};
  std::chrono::seconds tcp_keep_alive{30};
  int max_idle_connections = 16;
  std::chrono::seconds idle_connection_timeout{60};
  std::chrono::seconds tls_handshake_timeout{10};
  std::chrono::seconds expect_continue_timeout{1};
  std::chrono::seconds request_timeout{60};
};
inline constexpr PeerHttpClientSettings kPeerHttpClientSettings{};

}  // namespace zelk::miner
