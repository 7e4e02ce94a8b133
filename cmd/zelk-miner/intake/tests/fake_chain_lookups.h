// An in-memory chain for the upload checks: intent views and agent keys by id and address,
// the miner records, and a gate that can hold intent lookups until released.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cmd/zelk-miner/chain/errors.h"
#include "cmd/zelk-miner/core/chain_lookups.h"

namespace zelk::miner::testing {

class FakeChainLookups : public ChainLookups {
 public:
  core::Result<storage::IntentView> IntentForAuth(const http::CancelToken&,
                                                  std::string_view id) override {
    std::unique_lock lock(mu_);
    ++intent_calls;
    cv_.wait(lock, [&] { return !hold_; });
    if (intent_failure) return core::Fail(*intent_failure);
    auto it = intents.find(std::string(id));
    if (it == intents.end()) return ChainQueryFail(ChainQueryReason::kIntentNotFound, {id});
    return it->second;
  }
  core::Result<agentkey::v1::AgentKey> QueryAgentKey(const http::CancelToken&,
                                                     std::string_view addr) override {
    std::lock_guard lock(mu_);
    auto it = agent_keys.find(std::string(addr));
    if (it == agent_keys.end()) return core::Fail("rpc error -32603: agent key not found");
    return it->second;
  }
  core::Result<storage::MinerView> QueryMiner(const http::CancelToken&,
                                              std::string_view addr) override {
    std::lock_guard lock(mu_);
    if (miner_error) return core::Fail(*miner_error);
    auto it = miners.find(std::string(addr));
    if (it == miners.end()) return storage::MinerView{};
    return it->second;
  }
  void Hold(bool hold) {
    {
      std::lock_guard lock(mu_);
      hold_ = hold;
    }
    cv_.notify_all();
  }
  int IntentCalls() {
    std::lock_guard lock(mu_);
    return intent_calls;
  }

  // Set before the checks run.
  std::map<std::string, storage::IntentView> intents;
  std::map<std::string, agentkey::v1::AgentKey> agent_keys;
  std::map<std::string, storage::MinerView> miners;
  std::optional<std::string> miner_error;
  // Every intent lookup fails with this (the node's failure), when set.
  std::optional<core::Error> intent_failure;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  int intent_calls = 0;
};

}  // namespace zelk::miner::testing
