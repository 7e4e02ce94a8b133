// The gateway's reach to miners behind a NAT: a holder whose registered endpoint nobody can use
// (EndpointUsable) but which announces a relay circuit is read through that circuit over libp2p
// (the shard fetch protocol), as the network's gateway reads such miners; every other holder,
// and one whose circuit fails, is read over HTTP as before. When the circuit and HTTP both
// fail the error names both: "over its relay circuit: <the read's error, the miner's status
// named: not found, bad request, busy>; over HTTP: <HTTP's error>".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/libp2p/host/host.h"
#include "testing/fakenet/node/circuit_read_times.h"
#include "testing/fakenet/node/holder_read_queue.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/stored_file.h"
#include "testing/fakenet/node/upload_plans.h"

namespace zelk::fakenet {

// The announced identity of the registered miner at `endpoint`; none when no miner has it.
using MinerByEndpoint = std::function<std::optional<MinerPeer>(const std::string& endpoint)>;

// The registry's miners (GET /miners of `net`, which must outlive the lookup).
MinerByEndpoint RegistryMinerByEndpoint(FakeNet& net);

// `host` dials circuit addresses (a relay client is enabled on it); a read through it has 60 s.
// A miner serves two reads to one peer at once, and the gateway reads for every client: reads
// of one miner take turns in `turns` (holder_read_queue.h), and a read the miner still answers
// busy is asked again after a pause; a read that has no bytes within ten seconds of its start
// for either reason goes to HTTP. A read refused a turn fails over its circuit with the
// refusal's text ("shard peer <id>: busy (the gateway reads 2 shards of it and 48 more wait)").
// A read whose client goes while it reads over the circuit ends at once ("shard peer <id>:
// the client has gone"): its stream is reset, so the miner's stream and the turn are free for
// the next read, and HTTP is not asked.
// Each circuit read that brings the shard is entered in `times`: its bytes and how long that
// read took, from its ask to its last byte.
ShardFetch RelayedShardFetch(MinerByEndpoint lookup, std::shared_ptr<libp2p::Host> host,
                             ShardFetch http,
                             std::shared_ptr<HolderReadQueue> turns =
                                 std::make_shared<HolderReadQueue>(),
                             std::shared_ptr<CircuitReadTimes> times =
                                 std::make_shared<CircuitReadTimes>());

}  // namespace zelk::fakenet
