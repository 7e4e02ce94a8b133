#include "cmd/zelk-miner/core/chain_lookups.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "cmd/zelk-miner/chain/chain_query_client.h"

namespace zelk::miner {
namespace {

class QueryClientLookups final : public ChainLookups {
 public:
  explicit QueryClientLookups(ChainQueryClient& client) : client_(client) {}
  core::Result<storage::IntentView> IntentForAuth(const http::CancelToken& cancel,
                                                  std::string_view intent_id) override {
    return client_.IntentForAuth(cancel, intent_id);
  }
  core::Result<agentkey::v1::AgentKey> QueryAgentKey(const http::CancelToken& cancel,
                                                     std::string_view bech32) override {
    return client_.QueryAgentKey(cancel, bech32);
  }
  core::Result<storage::MinerView> QueryMiner(const http::CancelToken& cancel,
                                              std::string_view bech32) override {
    auto r = client_.QueryMiner(cancel, bech32);
    if (!r) return core::Fail(r.error());
    return std::move(r->Miner);
  }

 private:
  ChainQueryClient& client_;
};

class IntentReuseLookups final : public ChainLookups {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  IntentReuseLookups(std::unique_ptr<ChainLookups> inner, Clock now)
      : inner_(std::move(inner)), now_(std::move(now)) {}

  core::Result<storage::IntentView> IntentForAuth(const http::CancelToken& cancel,
                                                  std::string_view intent_id) override {
    const std::string key(intent_id);
    {
      std::lock_guard lock(mu_);
      auto it = views_.find(key);
      if (it != views_.end()) {
        if (now_() - it->second.read < kIntentViewReuse) return it->second.view;
        views_.erase(it);
      }
    }
    const auto read = now_();
    auto view = inner_->IntentForAuth(cancel, intent_id);
    if (!view) return view;
    std::lock_guard lock(mu_);
    if (views_.size() >= kIntentViewsKept) DropOldest();
    views_.insert_or_assign(key, Kept{*view, read});
    return view;
  }
  core::Result<agentkey::v1::AgentKey> QueryAgentKey(const http::CancelToken& cancel,
                                                     std::string_view bech32) override {
    return inner_->QueryAgentKey(cancel, bech32);
  }
  core::Result<storage::MinerView> QueryMiner(const http::CancelToken& cancel,
                                              std::string_view bech32) override {
    return inner_->QueryMiner(cancel, bech32);
  }

 private:
  struct Kept {
    storage::IntentView view;
    std::chrono::steady_clock::time_point read;
  };

  void DropOldest() {
    auto oldest = views_.begin();
    for (auto it = views_.begin(); it != views_.end(); ++it) {
      if (it->second.read < oldest->second.read) oldest = it;
    }
    if (oldest != views_.end()) views_.erase(oldest);
  }

  std::unique_ptr<ChainLookups> inner_;
  Clock now_;
  std::mutex mu_;
  std::map<std::string, Kept, std::less<>> views_;
};

}  // namespace

std::unique_ptr<ChainLookups> NewChainQueryLookups(ChainQueryClient& client) {
  return std::make_unique<QueryClientLookups>(client);
}

std::unique_ptr<ChainLookups> NewIntentReuseLookups(
    std::unique_ptr<ChainLookups> inner,
    std::function<std::chrono::steady_clock::time_point()> now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return std::make_unique<IntentReuseLookups>(std::move(inner), std::move(now));
}

}  // namespace zelk::miner
