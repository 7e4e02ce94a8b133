// The "peer_ids" section of testing/vectors/multiformats.json (computed by @libp2p/crypto and
// @libp2p/peer-id): compressed and uncompressed public keys with their records, multihashes,
// peer id texts and CIDs.
#pragma once

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace zelk::libp2p::peer_vectors {

inline const nlohmann::json& PeerIdVectors() {
  static const nlohmann::json section = [] {
    const char* root = std::getenv("ZELK_SOURCE_DIR");
    std::ifstream in(std::string(root != nullptr ? root : ".") +
                     "/testing/vectors/multiformats.json");
    nlohmann::json all = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (all.is_discarded() || !all.contains("peer_ids")) return nlohmann::json::array();
    return all["peer_ids"];
  }();
  return section;
}

}  // namespace zelk::libp2p::peer_vectors
