// The agent key module's lookup as other modules call it (the storage module's keeper checks
// the agent keys of upload-session agents and delegated envelopes through it): the key record
// stored under an agent's address text, exactly as given, and whether there is one.
#pragma once

#include <string_view>
#include <utility>

#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::chain {
class Context;
}

namespace zelk::agentkey {

class AgentKeyLookup {
 public:
  virtual ~AgentKeyLookup() = default;
  // An empty record and false when nothing (or nothing readable) is stored for the address.
  virtual std::pair<v1::AgentKey, bool> GetKey(chain::Context& ctx, std::string_view address) = 0;
};

}  // namespace zelk::agentkey
