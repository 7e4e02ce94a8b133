// fakenet: the fake gateway, CometBFT RPC and Ethereum JSON-RPC as a program, for local runs
// of the miner and for tests of other programs.
//
//   fakenet [-listen 127.0.0.1:0] [-chain-id ID] [-evm-chain-id N] [-state FILE]
//           [-node [-genesis FILE] [-block-interval 500ms] [-relay MULTIADDR]]
//
// With -node the chain node runs the application's modules (node/chain_node.h): transactions
// broadcast to it run in blocks made every -block-interval, and its RPC and the gateway's
// transaction, account and chain-state routes (node/node_backend.h, node/node_state_routes.h)
// answer from its state; -genesis names its genesis file (node/node_genesis.h); a -state file
// still scripts the routes the node leaves to the gateway, and the gateway relays uploads and
// batch signatures to the registered miners' endpoints (node/miner_relay.h). -relay names a
// circuit relay (".../p2p/<relay id>") that the gateway publishes (GET /p2p/relay, the upload
// plans' "relays"); the gateway then reads the shards of a miner with no usable endpoint through
// the circuit it announces (node/relayed_shard_fetch.h) and asks its batch co-signatures
// through it (node/miner_relay.h). Without -node every answer comes
// from the scripted state. These flags and the genesis format are what local runs
// (scripts/demo) and other programs' tests start fakenet with: keep them stable.
//
// Prints one line per service once all three listen, "<service> <base URL>":
//   gateway http://127.0.0.1:40001
//   chain-rpc http://127.0.0.1:40002
//   evm-rpc http://127.0.0.1:40003
// then serves until SIGINT or SIGTERM, stops the servers and exits with status 0; with -relay
// it prints before it exits what its reads of the miners behind a NAT met ("gateway relay:
// shard reads of miners behind a NAT: <HolderReadQueue's counts>"). A bad flag
// exits with status 2, a state file or bind failure with status 1.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/flag/flag_set.h"
#include "platform/libp2p/host/host.h"
#include "platform/libp2p/relay/relay_client.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"
#include "platform/http/curl_client.h"
#include "testing/fakenet/node/miner_relay.h"
#include "testing/fakenet/node/miner_peer_index.h"
#include "testing/fakenet/node/upload_plans.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/node/node_services.h"
#include "testing/fakenet/node/relayed_shard_fetch.h"
#include "testing/fakenet/state_file.h"

namespace {

int Fail(const std::string& text) {
  std::cerr << "fakenet: " << text << "\n";
  return 1;
}

zelk::core::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return zelk::core::Fail("open " + path + ": cannot read");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  // Blocked before any server thread starts, so every thread inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string listen, chain_id, state_path;
  uint64_t evm_chain_id = 0;
  flag::FlagSet flags("fakenet");
  flags.StringVar(&listen, "listen", "127.0.0.1:0",
                  "host:port of the gateway; with port 0 each service takes a free port, with "
                  "port P the chain RPC takes P+1 and the Ethereum RPC P+2");
  flags.StringVar(&chain_id, "chain-id", "", "chain id of the gateway and the node (default "
                                             "zelk-testnet-v2, or the state file's)");
  flags.Uint64Var(&evm_chain_id, "evm-chain-id", 0, "EVM chain id (default 62026)");
  flags.StringVar(&state_path, "state", "", "JSON state file to load at start");
  bool node_mode = false;
  std::string genesis_path;
  std::chrono::nanoseconds block_interval = std::chrono::milliseconds(500);
  flags.BoolVar(&node_mode, "node", false, "run the chain node on the application's modules");
  flags.StringVar(&genesis_path, "genesis", "", "genesis file of the -node chain");
  flags.DurationVar(&block_interval, "block-interval", block_interval,
                    "time between the -node chain's blocks");
  std::string relay_addr;
  flags.StringVar(&relay_addr, "relay", "",
                  "circuit relay multiaddress the -node gateway publishes and reads miners "
                  "behind a NAT through");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = flags.Parse(args); !st) return 2;

  fakenet::FakeNet net;
  if (!state_path.empty()) {
    auto text = ReadFile(state_path);
    if (!text) return Fail(text.error().Text());
    if (auto st = fakenet::LoadState(net, *text); !st) return Fail(st.error().Text());
  }
  if (!chain_id.empty()) net.SetChainId(chain_id);
  if (!node_mode && !genesis_path.empty()) return Fail("-genesis needs -node");
  if (!node_mode && !relay_addr.empty()) return Fail("-relay needs -node");
  // The gateway's libp2p side (with -relay): it dials miners' circuits and listens nowhere.
  std::shared_ptr<libp2p::Host> p2p_host;
  std::shared_ptr<libp2p::relay::RelayClient> p2p_relay;
  // The turns of the gateway's reads of the miners behind a NAT (with -relay).
  std::shared_ptr<fakenet::HolderReadQueue> relay_turns;
  std::shared_ptr<fakenet::CircuitReadTimes> relay_times;
  if (node_mode) {
    fakenet::NodeGenesis genesis;
    if (!genesis_path.empty()) {
      auto text = ReadFile(genesis_path);
      if (!text) return Fail(text.error().Text());
      auto parsed = fakenet::ParseNodeGenesis(*text);
      if (!parsed) return Fail(parsed.error().Text());
      genesis = std::move(*parsed);
    }
    if (block_interval < std::chrono::milliseconds(1)) return Fail("-block-interval must be at least 1ms");
    fakenet::NodeOptions options;
    if (!chain_id.empty()) options.chain_id = chain_id;
    options.block_interval = std::chrono::duration_cast<std::chrono::milliseconds>(block_interval);
    if (evm_chain_id != 0) options.evm_chain_id = evm_chain_id;
    auto served = fakenet::StartServedNode(std::move(genesis), options);
    if (!served) return Fail("chain node: " + served.error().Text());
    net.SetChainId(served->node->ChainId());
    // The relay's lookups of a miner's circuits and of a batch's miner, from an index of the
    // registry rather than a walk of it per read or batch.
    const fakenet::MinerLookups miners = fakenet::NodeMiners(served->node);
    const fakenet::MinerByEndpoint& miners_by_endpoint = miners.by_endpoint;
    if (!relay_addr.empty()) {
      libp2p::HostConfig config;
      config.allow_quic = false;
      auto host = libp2p::Host::New(std::move(config));
      if (!host) return Fail("gateway p2p host: " + host.error().Text());
      p2p_host = std::move(*host);
      p2p_relay = libp2p::relay::RelayClient::Enable(p2p_host);
      net.SetRelayAddrs({relay_addr});
      relay_turns = std::make_shared<fakenet::HolderReadQueue>();
      relay_times = std::make_shared<fakenet::CircuitReadTimes>();
      served->services.shards = fakenet::RelayedShardFetch(
          miners_by_endpoint, p2p_host, served->services.shards, relay_turns, relay_times);
    }
    net.SetBackend(std::make_shared<fakenet::NodeBackend>(served->node, served->services));
    // Uploads and batch signatures through the gateway go on to the registered miners.
    http::ClientOptions relay_options;
    relay_options.timeout = std::chrono::seconds(60);
    auto relay_http = std::make_shared<http::CurlClient>(relay_options);
    net.SetUploadRelay(fakenet::NodeMinerRelay(net, relay_http, p2p_host, miners_by_endpoint,
                                               miners.endpoint_of_id));
    // Upload plans from the chain's intents, with the miners' peer identities.
    net.SetUploadPlanSource(fakenet::NodeUploadPlans(net, fakenet::MinerStatusPeerLookup(relay_http)));
  }
  if (evm_chain_id != 0) net.Edit([&](fakenet::FakeState& s) { s.evm.chain_id = evm_chain_id; });

  fakenet::FakeServers servers(net);
  if (auto st = servers.Start(listen); !st) return Fail(st.error().Text());
  for (auto s : {fakenet::Service::kGateway, fakenet::Service::kChainRpc,
                 fakenet::Service::kEvmRpc}) {
    std::cout << fakenet::ServiceName(s) << " " << servers.Url(s) << "\n";
  }
  std::cout.flush();

  int signal = 0;
  sigwait(&stop_signals, &signal);
  servers.Stop();
  if (p2p_host) p2p_host->Close();
  if (p2p_relay) p2p_relay->Close();
  if (relay_turns) {
    std::cout << "gateway relay: shard reads of miners behind a NAT: "
              << fakenet::CountsText(relay_turns->counts()) << "; read "
              << fakenet::CircuitReadTimesText(relay_times->Summarize()) << "\n";
  }
  return 0;
}
