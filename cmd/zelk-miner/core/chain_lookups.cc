#include "cmd/zelk-miner/core/chain_lookups.h"

#include <condition_variable>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/chain/errors.h"
#include "platform/core/mutex.h"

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

// Whether a failed intent lookup says the node could not answer for now, not the chain's word
// on the intent (an empty view, a query the chain refused).
bool NodeFailure(const core::Error& e) {
  return !e.Is(KindOf(ChainQueryReason::kIntentNotFound)) &&
         !e.Is(KindOf(ChainQueryReason::kAbciQueryFailed));
}

// Drops the entry of `kept` read or failed first.
template <typename Map>
void DropOldest(Map& kept) {
  auto oldest = kept.begin();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->second.at < oldest->second.at) oldest = it;
  }
  if (oldest != kept.end()) kept.erase(oldest);
}

class IntentReuseLookups final : public ChainLookups {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  IntentReuseLookups(std::unique_ptr<ChainLookups> inner, Clock now)
      : inner_(std::move(inner)), now_(std::move(now)) {}

  core::Result<storage::IntentView> IntentForAuth(const http::CancelToken& cancel,
                                                  std::string_view intent_id) override {
    const std::string key(intent_id);
    core::MutexLock lock(mu_);
    while (true) {
      if (auto kept = Kept(key)) return *kept;
      auto asked = flights_.find(key);
      if (asked == flights_.end()) break;
      // The node is being asked for this intent now: its answer serves this lookup too.
      const std::shared_ptr<Flight> flight = asked->second;
      while (!flight->answer) {
        if (auto err = cancel.Err()) return core::Fail(*err);
        // The token offers no wake-up, so the wait looks at it in short slices.
        cv_.wait_for(lock.native(), kWaitSlice);
      }
      // Unless the lookup asked ended with its asker's own token: then this one asks.
      if (!flight->own_end) return *flight->answer;
    }
    auto flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
    const auto read = now_();
    lock.Unlock();
    auto view = inner_->IntentForAuth(cancel, intent_id);
    lock.Lock();
    flights_.erase(key);
    flight->own_end = !view && cancel.Err().has_value();
    if (view) {
      failures_.erase(key);
      if (views_.size() >= kIntentViewsKept) DropOldest(views_);
      views_.insert_or_assign(key, KeptView{*view, read});
    } else if (!flight->own_end && NodeFailure(view.error())) {
      views_.erase(key);
      if (failures_.size() >= kIntentViewsKept) DropOldest(failures_);
      failures_.insert_or_assign(key, KeptFailure{view.error(), now_()});
    }
    flight->answer = view;
    cv_.notify_all();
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
  static constexpr std::chrono::milliseconds kWaitSlice{5};

  struct KeptView {
    storage::IntentView view;
    std::chrono::steady_clock::time_point at;  // when it was asked for
  };
  struct KeptFailure {
    core::Error error;
    std::chrono::steady_clock::time_point at;  // when the lookup failed
  };
  // One lookup with the node, and its answer once it has one.
  struct Flight {
    std::optional<core::Result<storage::IntentView>> answer;
    bool own_end = false;  // it ended with its asker's token
  };

  // The view still reused for `key`, or the failure still given; expired ones are dropped.
  std::optional<core::Result<storage::IntentView>> Kept(const std::string& key) REQUIRES(mu_) {
    const auto now = now_();
    if (auto it = views_.find(key); it != views_.end()) {
      if (now - it->second.at < kIntentViewReuse) {
        return core::Result<storage::IntentView>(it->second.view);
      }
      views_.erase(it);
    }
    if (auto it = failures_.find(key); it != failures_.end()) {
      if (now - it->second.at < kIntentFailureReuse) {
        return core::Result<storage::IntentView>(core::Fail(it->second.error));
      }
      failures_.erase(it);
    }
    return std::nullopt;
  }

  std::unique_ptr<ChainLookups> inner_;
  Clock now_;
  core::Mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, KeptView, std::less<>> views_ GUARDED_BY(mu_);
  std::map<std::string, KeptFailure, std::less<>> failures_ GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_ GUARDED_BY(mu_);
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
