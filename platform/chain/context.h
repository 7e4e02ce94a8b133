// The context of a block step: the block's facts, the gas meter, the event manager, the logger
// and the multistore. KVStore(key) gives a module its store, metered at the context's gas
// rates.
//
// A Context is a small value of references: copies share the meter, the events, the logger and
// the stores, which must outlive the context and its copies. With* give a copy with one part
// replaced. Branch() opens a branch (context_branch.h) for an operation that must leave nothing
// behind when it fails.
#pragma once

#include <memory>
#include <string>

#include "platform/chain/block_info.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/logger.h"
#include "platform/chain/store/gas_config.h"
#include "platform/chain/store/gas_kv_store.h"
#include "platform/chain/store/gas_meter.h"
#include "platform/chain/store/multi_store.h"
#include "platform/chain/store/store_key.h"
#include "platform/chain/utc_time.h"

namespace zelk::chain {

class ContextBranch;

class Context {
 public:
  Context(chain::MultiStore& stores, chain::EventManager& events, chain::GasMeter& gas_meter,
          chain::Logger& logger, BlockInfo block, GasConfig kv_gas_config = {});

  const BlockInfo& Block() const { return block_; }
  int64_t BlockHeight() const { return block_.height; }
  // Unix seconds.
  int64_t BlockTime() const { return block_.time_unix; }
  UtcTime BlockTimeUtc() const { return UtcFromUnix(block_.time_unix); }
  const std::string& ChainId() const { return block_.chain_id; }
  core::ByteView ProposerAddress() const { return block_.proposer_address; }

  chain::MultiStore& MultiStore() const { return *stores_; }
  chain::EventManager& EventManager() const { return *events_; }
  chain::GasMeter& GasMeter() const { return *gas_meter_; }
  chain::Logger& Logger() const { return *logger_; }
  const GasConfig& KVGasConfig() const { return kv_gas_config_; }

  // The module store under `key`, metered by this context's gas meter at its gas rates.
  GasKVStore KVStore(const StoreKey& key) const {
    return GasKVStore(stores_->Store(key), *gas_meter_, kv_gas_config_);
  }

  Context WithBlock(BlockInfo block) const;
  Context WithMultiStore(chain::MultiStore& stores) const;
  Context WithEventManager(chain::EventManager& events) const;
  Context WithGasMeter(chain::GasMeter& gas_meter) const;
  Context WithLogger(chain::Logger& logger) const;
  Context WithKVGasConfig(GasConfig config) const;

  // A branch over this context: its own branched stores and event manager, this context's meter,
  // logger and block. Valid while this context's stores and event manager are.
  std::unique_ptr<ContextBranch> Branch() const;

 private:
  chain::MultiStore* stores_;
  chain::EventManager* events_;
  chain::GasMeter* gas_meter_;
  chain::Logger* logger_;
  BlockInfo block_;
  GasConfig kv_gas_config_;
};

}  // namespace zelk::chain
