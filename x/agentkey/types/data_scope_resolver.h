// The process-wide DataScopeResolver slot: how the agent key module asks the storage module
// about the intents and shares a delegated message publishes or withdraws read keys for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::chain {
class Context;
}

namespace zelk::agentkey {

struct IntentScopeAnswer {
  std::string owner;       // the intent owner's bech32 account text
  std::string collection;  // 64 lower-case hex digits, or empty for no collection
  bool found = false;      // false for an unknown or malformed id
};

class DataScopeResolver {
 public:
  virtual ~DataScopeResolver() = default;
  // `intent_id`: 64 lower-case hex digits. Reads only.
  virtual IntentScopeAnswer IntentScope(chain::Context& ctx, std::string_view intent_id) = 0;
  // `share_id`: 64 lower-case hex digits. The intent of the share's key envelope (64 lower-case
  // hex digits), or an empty list when there is none. Reads only.
  virtual core::Result<std::vector<std::string>> ShareIntents(chain::Context& ctx,
                                                              std::string_view share_id) = 0;
};

// Fills the slot (nullptr empties it); set once while the application is wired, read without
// a lock afterwards. The resolver must outlive its use.
void SetDataScopeResolver(DataScopeResolver* resolver);
DataScopeResolver* GetDataScopeResolver();

}  // namespace zelk::agentkey
