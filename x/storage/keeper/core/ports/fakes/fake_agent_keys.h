// An agent key lookup for tests: the keys the test puts in `keys`, by address text. A
// permission is granted by its bare name or by "name:" and exactly the intent id.
#pragma once

#include <map>
#include <string>

#include "x/storage/keeper/core/ports/agent_key_lookup.h"

namespace zelk::storage::keeper::fakes {

class FakeAgentKeys final : public AgentKeyLookup {
 public:
  Found<AgentKeyView> GetKey(chain::Context&, std::string_view address) override {
    auto it = keys.find(address);
    if (it == keys.end()) return {};
    return {it->second, true};
  }
  bool HasPermissionForIntent(std::span<const std::string> permissions, std::string_view name,
                              std::string_view intent_id) const override {
    for (const std::string& p : permissions) {
      if (p == name || p == std::string(name) + ":" + std::string(intent_id)) return true;
    }
    return false;
  }

  std::map<std::string, AgentKeyView, std::less<>> keys;
};

}  // namespace zelk::storage::keeper::fakes
