// A steady storage network on the chain application, for the benchmarks of what the chain keeps
// and what a block costs over many epochs: `miners` miners registered by their own
// MsgRegisterMiner, shards of finalised one-segment deals of one owner on them (each deal
// created, committed with its assigned miners' co-signatures and finalised by messages, as a
// client and its miners send them), and every challenge and retrieval probe answered with a
// correct proof by its miner in the block after it opened. Nothing fails and nothing leaves:
// the state the chain keeps can only grow with the epochs that passed.
//
// The blocks run on the bare block driver over the whole application (every module's begin-
// and end-of-block work; the messages are not signed, as the driver takes them), one every
// `block_seconds` of chain time. The storage parameters that shape an epoch's work default to
// the network soak's (bench/soak/soak.py): epochs of 30 s, 240 challenges with 20 s to answer,
// retrieval probes with 10 s.
//
//   auto net = SteadyNetwork::Start({.miners = 300});
//   while ((*net)->Epoch() < 100) (*net)->Step();
//   StoreSize size = *(*net)->StorageStore();
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/core/error.h"

namespace zelk::bench {

struct SteadyNetworkOptions {
  uint32_t miners = 30;
  uint32_t deals = 0;          // 0: two per miner
  uint32_t shard_bytes = 4096;  // a shard of one leaf
  int64_t block_seconds = 1;
  int64_t epoch_seconds = 30;
  int64_t proof_deadline_seconds = 20;
  uint32_t epoch_challenges = 240;
  int64_t probe_deadline_seconds = 10;
  // The storage parameter TerminalTaskRetentionSeconds: how long finished records are kept.
  int64_t retention_seconds = 900;
  int64_t deal_seconds = 30 * 86'400;  // each deal's storage term
};

// The rows of the storage module's store and their bytes (keys and values), in all and by kind:
// the key's first byte ("93"), or its first two where the first holds several kinds ("bd01").
struct StoreSize {
  struct Kind {
    uint64_t rows = 0;
    uint64_t bytes = 0;
  };
  uint64_t rows = 0;
  uint64_t bytes = 0;
  std::map<std::string, Kind> kinds;
};

// A block's processor time on the thread that ran it.
struct BlockCost {
  using Duration = std::chrono::steady_clock::duration;
  Duration block{};      // the whole block on the driver
  Duration end_steps{};  // the storage module's end-of-block steps (its block services)
  std::map<std::string, Duration> steps;
  size_t proofs = 0;  // proofs the block carried
};

class SteadyNetwork {
 public:
  // Sets the network up: genesis, registrations, deals. Errors: the application's start, a
  // refused setup message (its log), a failed query.
  static core::Result<std::unique_ptr<SteadyNetwork>> Start(const SteadyNetworkOptions& options);
  ~SteadyNetwork();
  SteadyNetwork(const SteadyNetwork&) = delete;
  SteadyNetwork& operator=(const SteadyNetwork&) = delete;

  // One block: the proofs of every challenge and probe open before it, then the block. A proof
  // the chain refuses is counted (ProofsRefused), not an error; the block's own failure is.
  core::Result<BlockCost> Step();

  // The index of the open epoch (0 before the first).
  uint64_t Epoch();
  int64_t Height() const;
  int64_t Time() const;
  // Proofs sent and refused so far; a steady network refuses none.
  uint64_t ProofsSent() const;
  uint64_t ProofsRefused() const;
  // The last refusal's text, if any.
  const std::string& LastRefusal() const;

  core::Result<StoreSize> StorageStore();

 private:
  struct State;
  explicit SteadyNetwork(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace zelk::bench
