#include "cmd/zelk-miner/core/chain_lookups.h"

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

}  // namespace

std::unique_ptr<ChainLookups> NewChainQueryLookups(ChainQueryClient& client) {
  return std::make_unique<QueryClientLookups>(client);
}

}  // namespace zelk::miner
