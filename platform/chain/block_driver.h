// The block driver, for tests and for a local node: it owns the application's committed state
// (one store per module store key, in memory unless the driver's maker gives another) and runs
// the chain's steps over it.
//
//   InitChain   genesis: validate, then every module's InitGenesis on a branch of the
//               state, written only when all succeed; any failure stops the chain's start
//               with the error and leaves the state empty.
//   Resume      for stores that already hold a committed state (an earlier driver's, kept in
//               files): takes up that state's last block as its own instead of a genesis.
//   RunBlock    on a branch of the state, for the block's height, time and proposer: every
//               module's begin-block hook, the transactions in order (each on its own branch,
//               tx_runner.h), every module's end-block hook, then the commit (the branch
//               written into the state). No hook stops the block: a failing hook leaves
//               nothing of itself behind and is named in the block's events (application.h),
//               and the block commits; a failing transaction only fails itself. The block
//               fails only on a driver that could not mount its stores.
//   Export      every module's genesis state from the committed state.
//   Query       the query router on the committed state (never changed by a query).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/chain/application.h"
#include "platform/chain/block_info.h"
#include "platform/chain/context.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/event.h"
#include "platform/chain/grpc_query_router.h"
#include "platform/chain/logger.h"
#include "platform/chain/store/root_multi_store.h"
#include "platform/chain/tx_runner.h"
#include "platform/core/error.h"
#include "platform/proto/json.h"

namespace zelk::chain {

struct BlockResult {
  std::vector<Event> begin_block_events;
  std::vector<TxResult> txs;
  std::vector<Event> end_block_events;
};

class BlockDriver {
 public:
  // Makes the store of one key; a null answer mounts the in-memory store.
  using StoreMaker = std::function<std::unique_ptr<KVStore>(const StoreKey& key)>;

  // The application must have started and must outlive the driver; its modules' store keys
  // are mounted here, each on what `make` gives for it when there is a maker.
  BlockDriver(Application& app, std::string chain_id, const StoreMaker& make = {});

  // Mounting fails for store keys two modules claim; every later call then gives that error.
  core::Status InitChain(const proto::Json& genesis, int64_t genesis_time_unix);
  // The stores hold the state committed at block `height` (time `time_unix`); the next block is
  // `height + 1`. Errors: the mounting's, an application not started, a height below 1, a
  // driver that has already begun a chain of its own.
  core::Status Resume(int64_t height, int64_t time_unix);
  // `block.chain_id` is the driver's, whatever the argument holds. `ante`, when given, runs
  // before each transaction's messages with the transaction's index (tx_runner.h, TxAnte).
  using BlockAnte = std::function<core::Status(Context&, size_t index)>;
  core::Result<BlockResult> RunBlock(BlockInfo block, std::span<const Tx> txs,
                                     const BlockAnte& ante = {});
  core::Result<proto::Json> ExportGenesis();
  QueryAnswer Query(std::string_view path, core::ByteView request);

  // The height of the last committed block (0 before the first).
  int64_t Height() const { return height_; }
  // A context over the committed state, for tests that read or seed it directly. What is
  // written through it is committed at once.
  Context CommittedContext(int64_t time_unix = 0);

 private:
  // The facts of the last committed block.
  BlockInfo CommittedBlock() const;

  Application& app_;
  std::string chain_id_;
  RootMultiStore state_;
  core::Status mounted_;
  EventManager committed_events_;
  NopLogger logger_;
  int64_t height_ = 0;
  int64_t time_ = 0;
};

}  // namespace zelk::chain
