#include "x/storage/keeper/core/ports/agent_key_lookup.h"

namespace zelk::storage::keeper {

// Defined here so that the interface's vtable has one home.
AgentKeyLookup::~AgentKeyLookup() = default;

}  // namespace zelk::storage::keeper
