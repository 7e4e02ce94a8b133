// A steady storage network on the chain application, for the benchmarks of what the chain keeps
// and what a block costs over many epochs and at the size of a real network: `miners` miners
// registered by their own MsgRegisterMiner, shards of finalised one-segment deals of `owners`
// owners on them, and every challenge and retrieval probe answered with a correct proof by its
// miner in the block after it opened. Nothing fails and nothing leaves unless a benchmark says
// so: the state the chain keeps can only grow with the epochs that passed.
//
// Each deal is made as a client and its miners make it, through the storage keeper's own
// message handlers: the owner's MsgCreateIntent, the owner's MsgBatchCommit of every shard
// co-signed by the assigned miners (each over the receipt-batch digest of its rows, EIP-191)
// and MsgFinalizeDeal, a batch of deals between two blocks. Only the choice of each intent's
// miners is the network's own: it keeps the candidates (the active miners with room) itself and
// books every reservation on them, which gives the keeper's own answer without reading every
// miner record for every intent; every thousandth intent it asks the keeper's store-reading
// assignment as well, and a difference stops the set-up.
//
// The blocks run on the bare block driver over the whole application (every module's begin-
// and end-of-block work; the messages are not signed, as the driver takes them), one every
// `block_seconds` of chain time. The storage parameters that shape an epoch's work default to
// the network soak's (bench/soak/soak.py): epochs of 30 s, 240 challenges with 20 s to answer,
// retrieval probes with 10 s. A shard's bytes are made again from its deal whenever a proof
// needs them, so a million deals take no memory of their own beyond an index.
//
//   auto net = SteadyNetwork::Start({.miners = 300});
//   while ((*net)->Epoch() < 100) (*net)->Step();
//   StoreSize size = *(*net)->StorageStore();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/entry_clock.h"
#include "platform/chain/block_driver.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::app {
class ZelkApp;
}
namespace zelk::storage::keeper {
class Keeper;
}

namespace zelk::bench {

struct SteadyNetworkOptions {
  uint32_t miners = 30;
  uint32_t deals = 0;           // 0: two per miner
  uint32_t owners = 1;          // the deals go to the owners in turn
  uint32_t shard_bytes = 4096;  // a shard of one leaf
  uint32_t deals_per_block = 2000;
  int64_t block_seconds = 1;
  int64_t epoch_seconds = 30;
  int64_t proof_deadline_seconds = 20;
  uint32_t epoch_challenges = 240;
  int64_t probe_deadline_seconds = 10;
  // The storage parameter TerminalTaskRetentionSeconds: how long finished records are kept.
  int64_t retention_seconds = 900;
  int64_t deal_seconds = 30 * 86'400;  // each deal's storage term
  int64_t genesis_time = 1'700'000'000;
  // The module stores; empty: the driver's in-memory ones.
  chain::BlockDriver::StoreMaker stores;
  // Told the deals made so far after each batch of the set-up.
  std::function<void(uint64_t deals)> progress;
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

// A block's processor time on the thread that ran it, and that of each block entry by its path
// (entry_clock.h), with the store accesses each made where they are counted
// (CountStoreAccesses).
struct BlockCost {
  using Duration = EntryClock::Duration;
  Duration block{};      // the whole block on the driver
  Duration end_steps{};  // the storage module's end-of-block steps ("storagev2.end")
  std::map<std::string, Duration> steps;
  std::map<std::string, uint64_t> accesses;  // by path, as steps
  size_t proofs = 0;  // proofs the block carried
};

// The processor time the calling thread has used.
BlockCost::Duration ThreadCpuTime();

// How a block runs: the miners whose challenges go unanswered, and messages of its own.
struct StepOptions {
  std::set<uint32_t> silent_miners;  // by miner id
  std::vector<chain::Tx> txs;        // after the proofs
};

class SteadyNetwork {
 public:
  // Sets the network up: genesis, registrations, deals. Errors: the application's start, a
  // refused setup message (its log), a failed query, an assignment that differs from the
  // keeper's.
  static core::Result<std::unique_ptr<SteadyNetwork>> Start(const SteadyNetworkOptions& options);
  // The network saved in `file` (Save) on stores that hold its state as it was saved
  // (`options.stores`; the options those it was started with). Errors: the application's
  // start, an unreadable file, one of a network of other options, the driver's resumption.
  static core::Result<std::unique_ptr<SteadyNetwork>> Resume(const SteadyNetworkOptions& options,
                                                             const std::string& file);
  // Writes into `file` what the network keeps beside the chain's state (the last block, the
  // deals' intent ids and owners, the proofs counted), for Resume; the stores are the
  // caller's to save.
  core::Status Save(const std::string& file) const;
  ~SteadyNetwork();
  SteadyNetwork(const SteadyNetwork&) = delete;
  SteadyNetwork& operator=(const SteadyNetwork&) = delete;

  // One block: the proofs of every challenge and probe open before it, then the block. A proof
  // the chain refuses is counted (ProofsRefused), not an error; the block's own failure is.
  core::Result<BlockCost> Step(const StepOptions& options = {});
  // Counts each block entry's store accesses from the next block on with `counter`, the
  // accesses so far of the store to count (BlockCost::accesses); empty: none.
  void CountStoreAccesses(std::function<uint64_t()> counter);
  // The last block's transaction results and events.
  const chain::BlockResult& LastBlock() const;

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

  // --- for the benchmarks that arrange work of their own between blocks ---
  app::ZelkApp& App();
  chain::BlockDriver& Driver();
  const storage::keeper::Keeper& Keeper();
  // A context over the committed state at the last block's height and time: what is written
  // through it is committed at once (its events are dropped by the next call).
  chain::Context Committed();
  // The answer of a query on the committed state.
  core::Result<core::Bytes> Query(std::string_view path, const core::Bytes& request);
  // The deals made so far, by index: their intent ids; and the owner of deal `deal`.
  const std::vector<storage::Hash>& Deals() const;
  std::string OwnerOf(uint32_t deal) const;  // bech32
  // The account (bech32) of a miner id, and the miner ids in order.
  std::string MinerAccount(uint32_t miner_id) const;
  std::vector<uint32_t> MinerIds() const;
  // One more deal of owner `owner` on the committed state, made as the set-up makes them;
  // `finalize` false leaves it committed and not finalised, `auto_finalize` asks the chain to
  // finalise it by itself once committed. Gives its index.
  struct DealOptions {
    uint32_t owner = 0;
    bool finalize = true;
    bool auto_finalize = false;
  };
  core::Result<uint32_t> AddDeal(const DealOptions& options);
  // The bytes of shard `shard` of deal `deal`.
  std::string ShardOf(uint32_t deal, uint32_t shard) const;

 private:
  struct State;
  explicit SteadyNetwork(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace zelk::bench
