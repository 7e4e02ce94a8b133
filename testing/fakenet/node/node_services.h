// The node mode's services beside the chain node that the gateway's web routes read: the
// block log, the faucet and the shard reader of downloads, and the start of a node with them.
//
// StartServedNode funds the faucet in the genesis, gives the staking module two validators
// when the genesis names none ("fakenet-a" and "fakenet-b", 1,000,000 OST of their own stake
// each, commission 5 %), gives the EVM one token contract when the genesis declares none
// (kDefaultTokenAddress: "Fakenet Dollar", "FUSD", 6 decimals, 1,000,000 FUSD to every
// account the genesis funds), records every block into the log, reads shards from the miners'
// endpoints over HTTP (MinerShardFetch), probes them for the health read (MinerHealthProbe),
// and starts the node.
#pragma once

#include <memory>

#include "platform/core/error.h"
#include "testing/fakenet/node/block_log.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/miner_health.h"
#include "testing/fakenet/node/node_faucet.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/node/stored_file.h"

namespace zelk::fakenet {

struct NodeServices {
  std::shared_ptr<BlockLog> log;       // none: the log routes answer nothing
  std::shared_ptr<NodeFaucet> faucet;  // none: POST /faucet answers nothing
  // How the gateway reads its miners' shards for a download; none: the download routes
  // answer nothing.
  ShardFetch shards;
  // Whether a miner's endpoint answers, for the health read; none: every serving miner
  // counts as reached.
  MinerReachable reachable;
};

struct ServedNode {
  std::shared_ptr<ChainNode> node;
  NodeServices services;
};

core::Result<ServedNode> StartServedNode(NodeGenesis genesis, NodeOptions options = {},
                                         FaucetOptions faucet = {});

inline constexpr std::string_view kDefaultTokenAddress = "0x7e57000000000000000000000000000000000001";

// The default validators' operator addresses ("cosmosvaloper1...").
std::vector<std::string> DefaultValidatorOperators();

}  // namespace zelk::fakenet
