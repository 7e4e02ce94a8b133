// The agent key module's key records as the storage keeper reads them (its AgentKeyLookup
// port): status, master, expiry and the data grant of the key stored under an agent address,
// and the agent key module's own rule for permission entries.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "x/agentkey/keeper/keeper.h"
#include "x/storage/keeper/core/ports/agent_key_lookup.h"

namespace zelk::app {

class StorageAgentKeyReader final : public storage::keeper::AgentKeyLookup {
 public:
  // `keys` must outlive the reader.
  explicit StorageAgentKeyReader(const agentkey::Keeper& keys) : keys_(keys) {}

  // Not found for an unknown address and for a record that cannot be read.
  storage::keeper::Found<storage::keeper::AgentKeyView> GetKey(chain::Context& ctx,
                                                               std::string_view address) override;
  bool HasPermissionForIntent(std::span<const std::string> permissions, std::string_view name,
                              std::string_view intent_id) const override;

 private:
  const agentkey::Keeper& keys_;
};

}  // namespace zelk::app
