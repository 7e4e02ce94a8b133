// Whether a stored miner announces a peer that others can dial.
#pragma once

#include <string>
#include <vector>

#include "platform/core/bytes.h"

namespace zelk::storage {

// The fields of the stored miner record that the peer rules read.
struct MinerPeerInfo {
  core::Bytes public_key;  // the miner's secp256k1 public key, SEC 1
  std::string peer_id;     // the announced peer id text
  std::vector<std::string> peer_addrs;
};

// True when the trimmed peer id is not empty and equals, byte for byte, the id derived from the
// public key, and the addresses are not empty and pass ValidatePeerAddrs. Never fails.
bool PeerReachable(const MinerPeerInfo& miner);

}  // namespace zelk::storage
