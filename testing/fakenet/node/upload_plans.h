// The node mode's upload plans, as the gateway gives them to the upload client (and so to the
// desktop's upload sidecar):
//   GET /upload/plan?intent=<id>   {"intent_id", "user", "file_root", "chain_id", "auth":
//                                  {"verifying_contract"}, "relays", "shards": [...]}
// built from the node's intent view (GET /intents/{id}): one shard per assignment with its
// segment root, shard hash and size, the miner's bech32 and EVM addresses, and the miner's peer
// identity ("peer_id" and its libp2p addresses as "direct_addrs"). The identity is the one the
// miner announced on the chain; a miner on a loopback endpoint never announces (it does not
// count as serving), so for one without an announced identity the plan asks the miner itself
// (the "peer_id" and "peer_addrs" of <endpoint>/status), as a gateway that met the miner on the
// peer network knows it. "auth_ready" is true for a shard with a pinned hash. The plan's
// "intent_id" is the id as asked; "relays" are the gateway's relay addresses. An intent the
// chain does not hold answers 404, a query without an intent 400.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "testing/fakenet/fake_net.h"

namespace zelk::fakenet {

struct MinerPeer {
  std::string peer_id;
  std::vector<std::string> addrs;
};

// The identity a miner reports at its HTTP endpoint; none when it cannot be read.
using MinerPeerLookup = std::function<std::optional<MinerPeer>(const std::string& endpoint)>;

// `net` must outlive the source; its gateway answers the intent and miner records.
FakeNet::UploadRelay NodeUploadPlans(FakeNet& net, MinerPeerLookup lookup);

// The lookup over HTTP: GET <endpoint>/status.
MinerPeerLookup MinerStatusPeerLookup(std::shared_ptr<http::Client> http);

}  // namespace zelk::fakenet
