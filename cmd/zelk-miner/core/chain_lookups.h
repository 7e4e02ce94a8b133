// Seam: the chain reads of the upload authorization and batch signing (the intent's view with
// retries, an agent key, the miner's own record). Present only when the miner runs with a
// chain RPC; the chain query client stands behind it, tests put a fake there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::miner {

class ChainQueryClient;

class ChainLookups {
 public:
  virtual ~ChainLookups() = default;
  // Up to 3 attempts; "intent %s not found" for an empty view.
  virtual core::Result<storage::IntentView> IntentForAuth(const http::CancelToken& cancel,
                                                          std::string_view intent_id) = 0;
  // The chain refuses an unknown key with an error.
  virtual core::Result<agentkey::v1::AgentKey> QueryAgentKey(const http::CancelToken& cancel,
                                                             std::string_view bech32) = 0;
  virtual core::Result<storage::MinerView> QueryMiner(const http::CancelToken& cancel,
                                                      std::string_view bech32) = 0;
};

// The lookups through a chain query client, which must outlive them.
std::unique_ptr<ChainLookups> NewChainQueryLookups(ChainQueryClient& client);

// How long a read intent view is reused, and how many are kept.
inline constexpr std::chrono::milliseconds kIntentViewReuse{2000};
inline constexpr size_t kIntentViewsKept = 64;

// `inner` with each intent view it reads reused for kIntentViewReuse: a shard's first chunk and
// its last each check the intent, as does every other shard of the upload, and a client sends
// them within seconds. Only views read are kept (an intent not found is asked again at once);
// the other lookups go straight through. `now` is the clock (steady_clock's by default).
std::unique_ptr<ChainLookups> NewIntentReuseLookups(
    std::unique_ptr<ChainLookups> inner,
    std::function<std::chrono::steady_clock::time_point()> now = nullptr);

}  // namespace zelk::miner
