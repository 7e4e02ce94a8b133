// The check of the peer addresses that a miner announces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr size_t kMaxPeerAddrs = 8;

// At most 8 addresses, each a multiaddress of at least one component after trimming white
// space at both ends. Only the syntax is judged: private, loopback and relay addresses pass.
// Errors, the first that applies:
//   "at most %d peer addresses may be announced, got %d"   (8 and the count)
//   then per address, in order:
//   "peer addresses must not be empty strings"
//   "peer address %q: %w"            %q the address as passed, %w the multiaddress error
//   "peer address %q has no protocol"
// An empty list passes.
core::Status ValidatePeerAddrs(const std::vector<std::string>& addrs);

}  // namespace zelk::storage
