// The agent key module's records as the storage keeper reads them: the agent key stored
// under an agent's bech32 address text. The application adapts the agent key module to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "x/storage/keeper/ports/found.h"

namespace zelk::chain {
class Context;
}

namespace zelk::storage::keeper {

// What the storage keeper relies on of an agent key.
struct AgentKeyView {
  std::string master;           // the owner's account address text
  std::string status;           // "active", "revoked", "expired"
  int64_t expires_at_unix = 0;  // 0 or less: never
};

class AgentKeyLookup {
 public:
  virtual ~AgentKeyLookup();
  // found false when nothing (or nothing readable) is stored for the address text.
  virtual Found<AgentKeyView> GetKey(chain::Context& ctx, std::string_view address) = 0;
};

}  // namespace zelk::storage::keeper
