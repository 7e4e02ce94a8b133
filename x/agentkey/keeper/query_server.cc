/*
 * Answers queries by reading the keeper and copying what it finds into a response. A single record
 * that is missing becomes an error, not an empty answer. The two list queries collect entries
 * through a callback and refuse the whole answer once there are too many. Master and owner texts
 * are made canonical before the lookup, while agent addresses go to the keeper as given.
 */
#include "x/agentkey/keeper/query_server.h"

#include "platform/chain/context.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {
namespace {

// The canonical bech32 text of an account text, or the text as it stands.
std::string NormalizeAccount(std::string_view text) {
  // Does not fail: text that is no account address goes on to the lookup unchanged.
  auto a = encoding::AccountAddressFromBech32(text);
  return a ? encoding::AccountAddressToBech32(*a) : std::string(text);
}

}  // namespace

core::Result<v1::QueryParamsResponse> QueryServer::Params(const proto::CallContext& call,
                                                          const v1::QueryParamsRequest&) {
  v1::QueryParamsResponse r;
  ASSIGN_OR_RETURN(r.Params, k_.GetParams(chain::UnwrapContext(call)));
  return r;
}

core::Result<v1::QueryAgentKeyResponse> QueryServer::AgentKey(const proto::CallContext& call,
                                                              const v1::QueryAgentKeyRequest& req) {
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key, k_.FindKey(chain::UnwrapContext(call), req.Address));
  if (!key) return FailCode(kErrAgentKeyNotFound);
  v1::QueryAgentKeyResponse r;
  r.Key = std::move(*key);
  return r;
}

// An empty master is refused outright, but a master without keys gets an empty list and no error.
core::Result<v1::QueryAgentKeysResponse> QueryServer::AgentKeys(
    const proto::CallContext& call, const v1::QueryAgentKeysRequest& req) {
  if (req.Master.empty()) return FailWith(kErrInvalidRequest, "master is required");
  const std::string master = NormalizeAccount(req.Master);
  v1::QueryAgentKeysResponse r;
  bool over = false;
  RETURN_IF_ERROR(k_.IterateKeysByMaster(chain::UnwrapContext(call), master,
                                         [&](const v1::AgentKey& k) {
                                           // Returning true ends the walk. Exactly kListCap keys
                                           // still make a full answer; one more sets over, which
                                           // the lambda needs because its return value cannot
                                           // carry an error.
                                           if (r.Keys.size() >= kListCap) {
                                             over = true;
                                             return true;
                                           }
                                           r.Keys.push_back(k);
                                           return false;
                                         }));
  // The entries gathered so far are dropped, so a caller never takes a cut list for the whole one.
  if (over) {
    return FailWith(kErrInvalidRequest, "agent_keys: master " + master + " exceeds the " +
                                            std::to_string(kListCap) + "-key list cap");
  }
  return r;
}

core::Result<v1::QueryAllowanceResponse> QueryServer::Allowance(
    const proto::CallContext& call, const v1::QueryAllowanceRequest& req) {
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> a,
                   k_.GetAllowance(chain::UnwrapContext(call), req.AgentAddress));
  if (!a) return FailWith(kErrAllowanceNotFound, req.AgentAddress);
  v1::QueryAllowanceResponse r;
  r.Allowance = std::move(*a);
  return r;
}

// RegisterEncryptionKey stores the owner in canonical form, so the owner text is normalized to
// match it.
core::Result<v1::QueryEncryptionKeyResponse> QueryServer::EncryptionKey(
    const proto::CallContext& call, const v1::QueryEncryptionKeyRequest& req) {
  ASSIGN_OR_RETURN(std::optional<v1::EncryptionKeyRecord> rec,
                   k_.GetEncryptionKey(chain::UnwrapContext(call), NormalizeAccount(req.Owner)));
  // Shares its code with a missing agent key; only the detail text tells the two apart.
  if (!rec) return FailWith(kErrAgentKeyNotFound, "encryption key not registered");
  v1::QueryEncryptionKeyResponse r;
  r.Key = std::move(*rec);
  return r;
}

// The key is looked up first, both for its mode and so that an unknown agent is an error, while a
// known key without policies gives its mode and an empty list.
core::Result<v1::QueryTokenPoliciesResponse> QueryServer::TokenPolicies(
    const proto::CallContext& call, const v1::QueryTokenPoliciesRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key, k_.FindKey(ctx, req.AgentAddress));
  if (!key) return FailCode(kErrAgentKeyNotFound);
  v1::QueryTokenPoliciesResponse r;
  r.Mode = key->TokenMode;
  bool over = false;
  // Same cap rule as in AgentKeys: the first entry past kListCap stops the walk and turns the
  // answer into an error.
  RETURN_IF_ERROR(k_.IterateTokenPolicies(ctx, req.AgentAddress, [&](const v1::TokenPolicy& p) {
    if (r.Policies.size() >= kListCap) {
      over = true;
      return true;
    }
    r.Policies.push_back(p);
    return false;
  }));
  if (over) {
    return FailWith(kErrInvalidRequest, "token_policies: agent " + req.AgentAddress +
                                            " exceeds the " + std::to_string(kListCap) +
                                            "-entry list cap");
  }
  return r;
}

}  // namespace zelk::agentkey
