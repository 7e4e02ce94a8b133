// The node mode's gateway routes that join an intent on the chain with the miners that hold it,
// as the gateway builds them for a client's upload and download:
//   GET /upload/plan?intent=<id>   the upload plan of the sidecar's upload client: the intent's
//                                  owner and file root, and per assigned shard its coordinates,
//                                  planned hash and size, the miner's addresses and its shard
//                                  network identity (peer id and announced addresses, read
//                                  from the miner's own GET /status; empty when the miner does
//                                  not answer)
//   GET /manifests/{id}            {"plan": ...}: the download plan of the web interface:
//                                  segments with their shard hashes and roots, the segment and
//                                  file roots, each assignment with its miner's registered
//                                  endpoint, the erasure layout, sizes, the file name, and for
//                                  a private file "encryption" (the key hash and the nonce base
//                                  the intent records as its content hash)
// Both read the intent through the gateway's GET /intents/{id} and the miners through GET
// /miners/{addr}; an intent the chain does not hold answers 404.
#pragma once

#include <string>

#include "platform/http/client.h"
#include "testing/fakenet/fake_net.h"

namespace zelk::fakenet {

FakeReply NodeUploadPlan(FakeNet& net, http::Client& http, const std::string& intent_id);
FakeReply NodeManifest(FakeNet& net, const std::string& intent_id);

}  // namespace zelk::fakenet
