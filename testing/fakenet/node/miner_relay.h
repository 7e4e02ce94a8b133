// The node mode's relay of uploads and batch signatures to the registered miners, as the
// gateway does for miners without a public endpoint:
//   POST /upload?miner=<addr>[&offset=<n>][&final=1]   sent on to <endpoint>/upload with the
//                                      rest of the query, the header fields and the body
//   POST /sign-batch                   sent on to <endpoint>/sign-batch of the miner whose id
//                                      the body's "miner_id" names
// The endpoint is the miner's record in the node's registry (GET /miners). With a libp2p host,
// an upload or a batch request to a miner with no usable endpoint that announces a relay
// circuit goes over the upload protocol or the batch protocol (p2pnet/batch_protocol.h) through
// the circuit, as to a miner behind a NAT.
// The miner's reply comes back unchanged; a miner the registry does not hold answers 404, a
// body without a miner id 400, a miner that cannot be reached 502.
#pragma once

#include <memory>

#include "platform/http/client.h"
#include "platform/libp2p/host/host.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/miner_peer_index.h"
#include "testing/fakenet/node/relayed_shard_fetch.h"

namespace zelk::fakenet {

// `net` must outlive the relay; its gateway answers the miner records. `circuits` finds the
// peer identity of a miner by its endpoint, `endpoints` a batch's miner by its id (none: a
// walk of the gateway's registry each time).
FakeNet::UploadRelay NodeMinerRelay(FakeNet& net, std::shared_ptr<http::Client> http,
                                    std::shared_ptr<libp2p::Host> p2p = nullptr,
                                    MinerByEndpoint circuits = nullptr,
                                    EndpointOfMinerId endpoints = nullptr);

}  // namespace zelk::fakenet
