// The miner's settings: one field per command-line flag, holding what the command line gave or
// the flag's default. The defaults written here are the flags' defaults (the flag set is defined
// from a default-constructed Config), so a Config{} is what an empty command line parses to.
// Texts are kept as given (not trimmed); the start-up and the query mode check and trim them
// where they use them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zelk::miner {

struct Config {
  using Duration = std::chrono::nanoseconds;

  // Connection and identity.
  std::string gateway;          // -gateway: gateway base URL
  std::string key;              // -key: the private key as given; never log or show it
  bool key_stdin = false;       // -key-stdin: read the key from the first line of stdin
  std::string chain_id;         // -chain-id: empty = read from the node or the gateway
  std::string chain_rpc;        // -chain-rpc: CometBFT RPC; empty = trust the gateway
  std::string evm_rpc;          // -evm-rpc: EVM JSON-RPC for the native reward claim
  std::string denom = "wei";    // -denom: fee denomination

  // Storage, capacity and serving.
  std::string data = "./data/miner";               // -data: storage data directory
  std::string addr = ":9090";                      // -addr: HTTP listen address
  std::string endpoint;                            // -endpoint: empty = loopback + addr
  uint64_t capacity = 0;                           // -capacity: bytes; 0 = derive
  int64_t capacity_max = -1;                       // -capacity-max: bytes; -1 and 0 see help
  std::string stake = "500000000000000000000";     // -stake: wei as decimal text
  int64_t min_free_disk = -1;                      // -min-free-disk: bytes; -1 = chain minimum
  int64_t disk_reserve = -1;                       // -disk-reserve: bytes; -1 = derived
  Duration disk_check_interval = std::chrono::seconds(60);     // -disk-check-interval
  Duration capacity_scale_interval = std::chrono::hours(1);    // -capacity-scale-interval
  bool register_miner = true;                      // -register
  std::string import_dir;                          // -import: legacy data dir; empty = none

  // Upload authorization.
  std::string upload_auth = "enforce";   // -upload-auth: "off", "shadow" or "enforce"
  uint64_t upload_evm_chain_id = 0;      // -upload-evm-chain-id: 0 = derive from the chain id

  // Shard network (libp2p).
  std::string p2p_listen;        // -p2p-listen: empty = no p2p serving
  bool p2p_quic = false;         // -p2p-quic
  std::string p2p_quic_listen;   // -p2p-quic-listen
  std::string p2p_peers;         // -p2p-peers: comma-separated multiaddrs
  std::string p2p_public_host;   // -p2p-public-host
  std::string p2p_relay;         // -p2p-relay: comma-separated multiaddrs
  bool p2p_upload = true;        // -p2p-upload
  std::string p2p_key;           // -p2p-key: empty = <data>/p2p.key
  std::string dial_allow;        // -dial-allow: comma-separated networks; empty = none

  // Chain transactions and reconnection.
  uint64_t gas = 2'000'000;                                    // -gas
  uint64_t max_gas_price = 1'000'000'000'000;                  // -max-gas-price: wei
  Duration reconnect_initial = std::chrono::seconds(5);        // -reconnect-initial
  Duration reconnect_max = std::chrono::seconds(60);           // -reconnect-max
  Duration prove_interval = std::chrono::seconds(15);          // -prove-interval

  // Rewards (auto-claim).
  bool claim = true;                                           // -claim
  Duration claim_interval = std::chrono::minutes(5);           // -claim-interval
  uint64_t claim_min = 1'000'000'000'000'000'000;              // -claim-min: wei
  uint64_t claim_gas_buffer = 20;                              // -claim-gas-buffer
  uint64_t claim_gas = 500'000;                                // -claim-gas

  // Repair.
  bool repair = true;                                          // -repair
  Duration repair_interval = std::chrono::minutes(2);          // -repair-interval
  int64_t repair_concurrency = 2;                              // -repair-concurrency
  std::string repair_min_reward = "0";                         // -repair-min-reward: wei text
  Duration repair_task_timeout = std::chrono::minutes(10);     // -repair-task-timeout

  // Clean-up mode.
  bool cleanup_only = false;                                   // -cleanup-only
  Duration cleanup_idle = std::chrono::seconds(20);            // -cleanup-idle

  // Information and queries.
  bool version = false;      // -version
  bool status = false;       // -status
  bool rewards = false;      // -rewards
  bool challenges = false;   // -challenges
  bool params = false;       // -params
  bool all = false;          // -all
  bool json = false;         // -json
  Duration watch{0};         // -watch: 0 = once
  std::string miner;         // -miner: bech32 or 0x address for the query flags
};

}  // namespace zelk::miner
