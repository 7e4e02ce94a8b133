// An agent key lookup for tests: the keys the test puts in `keys`, by address text.
#pragma once

#include <map>
#include <string>

#include "x/storage/keeper/ports/agent_key_lookup.h"

namespace zelk::storage::keeper::fakes {

class FakeAgentKeys final : public AgentKeyLookup {
 public:
  Found<AgentKeyView> GetKey(chain::Context&, std::string_view address) override {
    auto it = keys.find(address);
    if (it == keys.end()) return {};
    return {it->second, true};
  }

  std::map<std::string, AgentKeyView, std::less<>> keys;
};

}  // namespace zelk::storage::keeper::fakes
