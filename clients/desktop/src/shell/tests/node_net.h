// The network a window test runs the program against on loopback: fakenet in node mode (the
// chain application's modules, with a genesis that funds the given accounts and the miners)
// and real zelk-miner daemons, each registered on the chain and serving the shard network.
// Everything is stopped when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/desktop/src/process/process_identity.h"
#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/child_process.h"

namespace zelk::desktop::testing {

// The keys (hex, without 0x) of the network's miners, in order.
extern const char* const kNetMinerKeys[3];

// The lower-case 0x address of a private key in hex.
std::string AddressOfKey(const std::string& hex);

void WriteFile(const std::filesystem::path& p, std::string_view text);
std::string Sha256Hex(std::string_view bytes);
// `n` bytes that are the same for the same seed.
std::string RandomBytes(size_t n, uint32_t seed);

// The pids of the processes whose command line (its words joined by blanks) holds `needle`.
std::vector<int> ProcessesWith(const std::string& needle);

// The processes that hold `pids` now, a pid whose process has already ended left out. A pid
// alone cannot tell, once its process is gone, whether a new process was given it (the machine
// starts many processes while a test runs); process::StillRunning of an identity can.
std::vector<process::ProcessIdentity> IdentitiesOf(const std::vector<int>& pids);

class NodeNet {
 public:
  // The accounts of `funded_keys` get 1,000,000 ZELK at genesis; `miners` (at most 3) daemons
  // run with the keys of kNetMinerKeys; `app_state`, when an object, is merged over the node's
  // module states (the genesis file's "app_state"). Blocks are made every `block_interval`
  // (a duration flag's text); each block's time is at least a second past the last one's, so
  // with blocks less than a second apart the chain's clock runs ahead of the machine's (some
  // 4 s a second at 200 ms), and what the chain's time judges from the machine's (the window of
  // an upload authorisation) lapses after a few minutes: longer tests make blocks every second.
  NodeNet(const std::filesystem::path& dir, std::vector<std::string> funded_keys,
          size_t miners = 3, nlohmann::json app_state = nullptr,
          std::string block_interval = "200ms");
  ~NodeNet();
  NodeNet(const NodeNet&) = delete;
  NodeNet& operator=(const NodeNet&) = delete;

  // Starts fakenet and the miners and waits until every miner is active and serving.
  ::testing::AssertionResult Start();

  const std::string& Gateway() const { return gateway_; }
  const std::string& ChainRpc() const { return chain_rpc_; }
  // Ends miner `i` at once (SIGKILL), as a crash would.
  void KillMiner(size_t i);
  // Starts miner `i` again on its folder, port and key, and waits until it serves.
  ::testing::AssertionResult RestartMiner(size_t i);
  // Freezes miner `i` (SIGSTOP: its sockets still accept connections and nothing answers), or
  // lets it go on (SIGCONT).
  void FreezeMiner(size_t i, bool frozen);
  const std::string& MinerAddress(size_t i) const { return miners_[i].address; }
  const std::string& MinerUrl(size_t i) const { return miners_[i].url; }

  // The value of the counter `name` in each miner's /metrics, -1 where it cannot be read.
  std::vector<long> Counter(const std::string& name) const;
  std::string Logs() const;

 private:
  struct Miner {
    std::string address;
    std::string url;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::filesystem::path log;
    std::string key;
    std::unique_ptr<Child> child;
    int starts = 0;
  };
  void LaunchMiner(Miner& m);
  ::testing::AssertionResult WaitRegistered();

  std::filesystem::path dir_;
  std::vector<std::string> funded_keys_;
  size_t miner_count_;
  nlohmann::json app_state_;
  std::string block_interval_;
  std::unique_ptr<Child> fakenet_;
  std::string gateway_;
  std::string chain_rpc_;
  std::vector<Miner> miners_;
};

// Ends, when it goes, every upload sidecar started for `gateway`: a program that a failing test
// kills leaves its sidecar running until the sidecar's idle time runs out.
class SidecarReaper {
 public:
  explicit SidecarReaper(std::string gateway) : gateway_(std::move(gateway)) {}
  ~SidecarReaper();
  SidecarReaper(const SidecarReaper&) = delete;
  SidecarReaper& operator=(const SidecarReaper&) = delete;

 private:
  std::string gateway_;
};

// The private key `key_hex` (without 0x) sealed by the secret store of this session, as the
// wallet page keeps it ("safe:" and this text in the state document): a first run of the
// program under `home` seals it.
::testing::AssertionResult SealKey(const TempHome& home, const std::string& key_hex,
                                   std::string* sealed);

}  // namespace zelk::desktop::testing
