// The "peer_ids" section of testing/vectors/multiformats.json (computed by @libp2p/crypto and
// @libp2p/peer-id): compressed and uncompressed public keys with their records, multihashes,
// peer id texts and CIDs.
#pragma once

#include <nlohmann/json.hpp>

#include "testing/vectors/vector_file.h"

namespace zelk::libp2p::peer_vectors {

inline const nlohmann::json& PeerIdVectors() {
  return vectors::VectorSection("testing/vectors/multiformats.json", "peer_ids");
}

}  // namespace zelk::libp2p::peer_vectors
