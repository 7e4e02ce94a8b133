/*
 * Carries a block step's surroundings as pointers to shared parts, plus its own copies of the
 * block facts and gas rates. Each With* method copies the whole context and changes one member of
 * the copy, so the original keeps its view.
 */
#include "platform/chain/context.h"

#include <utility>

#include "platform/chain/context_branch.h"

namespace zelk::chain {

// The parts are stored as pointers because a reference member could not be redirected in a With*
// copy.
Context::Context(chain::MultiStore& stores, chain::EventManager& events,
                 chain::GasMeter& gas_meter, chain::Logger& logger, BlockInfo block,
                 GasConfig kv_gas_config)
    : stores_(&stores), events_(&events), gas_meter_(&gas_meter), logger_(&logger),
      block_(std::move(block)), kv_gas_config_(kv_gas_config) {}

Context Context::WithBlock(BlockInfo block) const {
  Context c = *this;
  c.block_ = std::move(block);
  return c;
}

Context Context::WithMultiStore(chain::MultiStore& stores) const {
  Context c = *this;
  c.stores_ = &stores;
  return c;
}

Context Context::WithEventManager(chain::EventManager& events) const {
  Context c = *this;
  c.events_ = &events;
  return c;
}

Context Context::WithGasMeter(chain::GasMeter& gas_meter) const {
  Context c = *this;
  c.gas_meter_ = &gas_meter;
  return c;
}

Context Context::WithLogger(chain::Logger& logger) const {
  Context c = *this;
  c.logger_ = &logger;
  return c;
}

Context Context::WithKVGasConfig(GasConfig config) const {
  Context c = *this;
  c.kv_gas_config_ = config;
  return c;
}

std::unique_ptr<ContextBranch> Context::Branch() const {
  // The branch takes its own copy of the context, so this object may go away before the branch
  // does.
  return std::make_unique<ContextBranch>(*this);
}

}  // namespace zelk::chain
