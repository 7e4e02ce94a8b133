// The agent key Query service ("/zelk.agentkey.v1.Query/..."): six read-only queries over one
// keeper. List answers are complete or refused: more than kListCap entries is an error.
#pragma once

#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/keeper/keeper.h"

namespace zelk::agentkey {

// Keeps nothing between calls but the keeper: each query takes its context from the call and
// builds a fresh response.
class QueryServer final : public v1::QueryServer {
 public:
  explicit QueryServer(Keeper keeper) : k_(std::move(keeper)) {}
  // Gives access to the server's own keeper, not a copy, so a change made through it is seen by
  // later queries.
  Keeper& keeper() { return k_; }

  core::Result<v1::QueryParamsResponse> Params(const proto::CallContext& call,
                                               const v1::QueryParamsRequest& req) override;
  core::Result<v1::QueryAgentKeyResponse> AgentKey(const proto::CallContext& call,
                                                   const v1::QueryAgentKeyRequest& req) override;
  // Needs a master; the list holds the keys found under its canonical address.
  core::Result<v1::QueryAgentKeysResponse> AgentKeys(const proto::CallContext& call,
                                                     const v1::QueryAgentKeysRequest& req) override;
  core::Result<v1::QueryAllowanceResponse> Allowance(const proto::CallContext& call,
                                                     const v1::QueryAllowanceRequest& req) override;
  core::Result<v1::QueryEncryptionKeyResponse> EncryptionKey(
      const proto::CallContext& call, const v1::QueryEncryptionKeyRequest& req) override;
  // Returns the key's token mode along with its policies.
  core::Result<v1::QueryTokenPoliciesResponse> TokenPolicies(
      const proto::CallContext& call, const v1::QueryTokenPoliciesRequest& req) override;

 private:
  // Moved in by the constructor and held by value.
  Keeper k_;
};

}  // namespace zelk::agentkey
