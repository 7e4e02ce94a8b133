/*
 * Runs a chain in one process: the constructor mounts a store for each module key, InitChain or
 * Resume fixes where the chain starts, and RunBlock advances it. InitChain and RunBlock work on a
 * branch of a root context over state_, and their changes reach state_ only through the branch's
 * Write. An error from mounting is kept in mounted_, which these steps hand back before doing
 * anything else. height_ and time_ describe the last commit and feed the contexts of queries and
 * exports.
 */
#include "platform/chain/block_driver.h"

#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/core/status_macros.h"

namespace zelk::chain {

BlockDriver::BlockDriver(Application& app, std::string chain_id, const StoreMaker& make)
    : app_(app), chain_id_(std::move(chain_id)) {
  auto keys = app_.StoreKeys();
  if (!keys) {
    mounted_ = std::unexpected(keys.error());
    return;
  }
  for (const StoreKey& key : *keys) {
    // Calling an empty std::function throws, so `make` is tested before it is used.
    std::unique_ptr<KVStore> store = make ? make(key) : nullptr;
    if (store) {
      state_.Mount(key, std::move(store));
    } else {
      state_.Mount(key);
    }
  }
}

BlockInfo BlockDriver::CommittedBlock() const {
  BlockInfo info;
  info.height = height_;
  info.time_unix = time_;
  info.chain_id = chain_id_;
  return info;
}

Context BlockDriver::CommittedContext(int64_t time_unix) {
  // The returned context keeps a pointer to the meter, so a local one would dangle; this one is
  // never freed.
  static GasMeter* unmetered = new GasMeter(GasMeter::Infinite());
  BlockInfo info = CommittedBlock();
  // 0 stands for the last committed time.
  if (time_unix != 0) info.time_unix = time_unix;
  return Context(state_, committed_events_, *unmetered, logger_, info);
}

core::Status BlockDriver::InitChain(const proto::Json& genesis, int64_t genesis_time_unix) {
  RETURN_IF_ERROR(mounted_);
  if (!app_.Started()) return core::Fail("application has not started");
  GasMeter meter = GasMeter::Infinite();
  EventManager events;
  BlockInfo info;
  info.time_unix = genesis_time_unix;
  info.chain_id = chain_id_;
  const Context root(state_, events, meter, logger_, info);
  auto branch = root.Branch();
  RETURN_IF_ERROR(app_.InitGenesis(branch->Ctx(), genesis));
  branch->Write();
  // height_ stays 0 after genesis, so it is a non-zero genesis time that makes a later Resume
  // refuse.
  time_ = genesis_time_unix;
  return {};
}

core::Status BlockDriver::Resume(int64_t height, int64_t time_unix) {
  RETURN_IF_ERROR(mounted_);
  if (!app_.Started()) return core::Fail("application has not started");
  if (height < 1) return core::Fail("resume: no block at height " + std::to_string(height));
  if (height_ != 0 || time_ != 0) return core::Fail("resume: the driver has a chain of its own");
  height_ = height;
  time_ = time_unix;
  return {};
}

core::Result<BlockResult> BlockDriver::RunBlock(BlockInfo block, std::span<const Tx> txs,
                                                const BlockAnte& ante) {
  RETURN_IF_ERROR(mounted_);
  block.chain_id = chain_id_;
  GasMeter meter = GasMeter::Infinite();
  EventManager events;
  const Context root(state_, events, meter, logger_, block);
  auto branch = root.Branch();
  Context& ctx = branch->Ctx();
  BlockResult result;
  app_.BeginBlock(ctx);
  result.begin_block_events = ctx.EventManager().Events();
  for (size_t i = 0; i < txs.size(); ++i) {
    TxAnte tx_ante;
    // Binds the transaction's index, which the runner's hook does not carry; without `ante` the
    // hook stays empty.
    if (ante) tx_ante = [&ante, i](Context& tx_ctx) { return ante(tx_ctx, i); };
    result.txs.push_back(app_.Runner().Run(ctx, txs[i], tx_ante));
  }
  // The end hooks append to the same event list, so this count marks where theirs begin: with 5
  // events before and 7 after, the last 2 are copied.
  const size_t before_end = ctx.EventManager().Events().size();
  app_.EndBlock(ctx);
  const std::vector<Event>& all = ctx.EventManager().Events();
  result.end_block_events.assign(all.begin() + static_cast<ptrdiff_t>(before_end), all.end());
  // Write takes the events out of the branch, so both event lists are copied before it.
  branch->Write();
  height_ = block.height;
  time_ = block.time_unix;
  return result;
}

core::Result<proto::Json> BlockDriver::ExportGenesis() {
  RETURN_IF_ERROR(mounted_);
  GasMeter meter = GasMeter::Infinite();
  EventManager events;
  const Context root(state_, events, meter, logger_, CommittedBlock());
  // Exporting reads only; the branch is dropped so a module's stray write cannot stick.
  auto branch = root.Branch();
  return app_.ExportGenesis(branch->Ctx());
}

QueryAnswer BlockDriver::Query(std::string_view path, core::ByteView request) {
  GasMeter meter = GasMeter::Infinite();
  EventManager events;
  Context root(state_, events, meter, logger_, CommittedBlock());
  return app_.QueryRouter().Query(root, path, request);
}

}  // namespace zelk::chain
