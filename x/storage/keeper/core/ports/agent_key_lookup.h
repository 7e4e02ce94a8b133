// The agent key module's records as the storage keeper reads them: the agent key stored
// under an agent's bech32 address text. The application adapts the agent key module to it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "x/storage/keeper/core/ports/found.h"

namespace zelk::chain {
class Context;
}

namespace zelk::storage::keeper {

// What the storage keeper relies on of an agent key.
struct AgentKeyView {
  std::string master;           // the owner's account address text
  std::string status;           // "active", "revoked", "expired"
  int64_t expires_at_unix = 0;  // 0 or less: never
  // The key's data grant: whether it holds a wrapped data key, the collections it is limited
  // to (64 lower-case hex digits each; none: no limit), and its permission entries as stored.
  bool has_data_grant = false;
  std::vector<std::string> data_scope = {};
  std::vector<std::string> permissions = {};
};

class AgentKeyLookup {
 public:
  virtual ~AgentKeyLookup();
  // found false when nothing (or nothing readable) is stored for the address text.
  virtual Found<AgentKeyView> GetKey(chain::Context& ctx, std::string_view address) = 0;
  // Whether `permissions` grant the permission `name` for the intent `intent_id` (64 lower-case
  // hex digits), by the agent key module's rule for permission entries.
  virtual bool HasPermissionForIntent(std::span<const std::string> permissions,
                                      std::string_view name,
                                      std::string_view intent_id) const = 0;
};

}  // namespace zelk::storage::keeper
