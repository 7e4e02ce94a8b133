// fakenet: the fake gateway, CometBFT RPC and Ethereum JSON-RPC as a program, for local runs
// of the miner and for tests of other programs.
//
//   fakenet [-listen 127.0.0.1:0] [-chain-id ID] [-evm-chain-id N] [-state FILE]
//
// Prints one line per service once all three listen, "<service> <base URL>":
//   gateway http://127.0.0.1:40001
//   chain-rpc http://127.0.0.1:40002
//   evm-rpc http://127.0.0.1:40003
// then serves until SIGINT or SIGTERM, stops the servers and exits with status 0. A bad flag
// exits with status 2, a state file or bind failure with status 1.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/flag/flag_set.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"
#include "testing/fakenet/state_file.h"

namespace {

int Fail(const std::string& text) {
  std::cerr << "fakenet: " << text << "\n";
  return 1;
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
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = flags.Parse(args); !st) return 2;

  fakenet::FakeNet net;
  if (!state_path.empty()) {
    std::ifstream in(state_path, std::ios::binary);
    if (!in) return Fail("open " + state_path + ": cannot read");
    std::stringstream text;
    text << in.rdbuf();
    if (auto st = fakenet::LoadState(net, text.str()); !st) return Fail(st.error().Text());
  }
  if (!chain_id.empty()) net.SetChainId(chain_id);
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
  return 0;
}
