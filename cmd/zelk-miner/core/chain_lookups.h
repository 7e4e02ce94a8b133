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
  // Up to 3 attempts; "intent %s not found" (ChainQueryReason::kIntentNotFound) for an empty
  // view.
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
// How long a lookup the node failed (a time-out, an overloaded node's 503, an answer that does
// not decode) is given again to the same intent's next lookups without asking; as many are kept.
inline constexpr std::chrono::milliseconds kIntentFailureReuse{2000};

// `inner` with each intent view it reads reused for kIntentViewReuse: a shard's first chunk and
// its last each check the intent, as does every other shard of the upload, and a client sends
// them within seconds. A lookup the node failed is given again for kIntentFailureReuse, so a
// slow node is not asked once more by every chunk while it still works on the lookups before;
// the chain's own answers that it holds no such intent (an empty view, a refused query) are
// never kept, since a new intent shows soon and must be asked for again at once, nor is the end
// of the asker's own token. While one lookup of an intent is with the node, the others of the
// same intent wait for its answer (each giving up when its own token ends) instead of asking
// too. The other lookups go straight through. `now` is the clock (steady_clock's by default).
std::unique_ptr<ChainLookups> NewIntentReuseLookups(
    std::unique_ptr<ChainLookups> inner,
    std::function<std::chrono::steady_clock::time_point()> now = nullptr);

}  // namespace zelk::miner
