// The grants that let an agent key act for its master: one ZelkSpendAuthorization per message
// type its permissions grant (authorization-grant service, granter the master, grantee the
// agent's account) and one basic fee allowance bounded by what remains of its total limit
// (fee_allowance.cc). Both expire with the key.
#include <set>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/context.h"
#include "platform/chain/framework_errors.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/keeper/amounts.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/permissions.h"
#include "x/agentkey/types/session_gas_revoker.h"

namespace zelk::agentkey {
namespace {

// Whether an authorization is one this module saved for `key`: its own authorization type,
// naming the key's allowance.
bool IsModuleGrant(const proto::Message& auth, const v1::AgentKey& key) {
  // The type test has to come first: the static_cast is unchecked, so casting another
  // authorization type would be undefined behaviour.
  if (auth.FullName() != v1::ZelkSpendAuthorization::kFullName) return false;
  return static_cast<const v1::ZelkSpendAuthorization&>(auth).AllowanceId == key.Address;
}

// The module's message types, whatever permissions a key holds: the only grants it replaces.
const std::set<std::string, std::less<>>& ManagedMessageTypes() {
  // Built on first use and deliberately not freed, so the returned reference stays valid until the
  // process ends, static destruction included.
  static const auto* types = [] {
    const std::vector<std::string> all = {std::string(kPermWriteData), std::string(kPermManageData),
                                          std::string(kPermTransferFunds),
                                          std::string(kPermShareData)};
    // installAuthzGrants draws on this same mapping, so a message type added for one of these four
    // permissions is picked up here as well. A new permission has to be added to the list above,
    // or reinstallAgentGrants would leave its grants in place.
    std::vector<std::string> urls = GrantableMessageTypes(all);
    return new std::set<std::string, std::less<>>(urls.begin(), urls.end());
  }();
  return *types;
}

}  // namespace

// Derives the account from the public key, not from key.Address. A key that cannot be resolved is
// an error, never an empty optional, which is why the callers dereference the result without
// testing it.
core::Result<std::optional<chain::AccAddress>> Keeper::AgentAccount(const v1::AgentKey& key) const {
  auto hex = AgentKeyAddress(key.PublicKey);
  if (!hex) return FailInvalid("agent address", hex.error());
  auto account = feeGrantAddress(*hex);
  if (!account) return FailInvalid("agent address", account.error());
  return std::optional<chain::AccAddress>(*account);
}

core::Status Keeper::installAgentGrants(chain::Context& ctx, const chain::AccAddress& master,
                                        const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN(std::optional<chain::AccAddress> agent, AgentAccount(key));
  const std::optional<int64_t> expiry = grantExpiration(key);
  // The authorization calls take the agent first and the master second, while the fee allowance
  // calls take the master first. Both are AccAddress, so a swapped pair would still compile.
  RETURN_IF_ERROR(installAuthzGrants(ctx, *agent, master, expiry, key));
  return installFeeAllowance(ctx, master, *agent, key);
}

core::Status Keeper::installAuthzGrants(chain::Context& ctx, const chain::AccAddress& agent,
                                        const chain::AccAddress& master,
                                        std::optional<int64_t> expiry,
                                        const v1::AgentKey& key) const {
  // Without an authorization service there is nothing to grant, and that counts as success; the
  // caller goes on to the fee allowance.
  if (s_.authz == nullptr) return {};
  for (const std::string& url : GrantableMessageTypes(key.Permissions)) {
    v1::ZelkSpendAuthorization auth;
    // The allowance id ties the grant to this key: IsModuleGrant compares it with key.Address to
    // tell the module's grants from the master's own.
    auth.AllowanceId = key.Address;
    auth.MsgTypeUrl = url;
    if (auto s = s_.authz->SaveGrant(ctx, agent, master, auth, expiry); !s) {
      return FailInvalid("grant " + url, s.error());
    }
  }
  return {};
}

// Deletes the managed grants before installing those of the current permissions, so a type the key
// no longer holds does not survive. If a key goes from two granted types to one, both are deleted
// and one is written back. The match is by message type, not by IsModuleGrant, and the fee
// allowance is left alone.
core::Status Keeper::reinstallAgentGrants(chain::Context& ctx, const chain::AccAddress& master,
                                          const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN(std::optional<chain::AccAddress> agent, AgentAccount(key));
  if (s_.authz != nullptr) {
    auto grants = s_.authz->GetAuthorizations(ctx, *agent, master);
    if (!grants) return FailInvalid("list agent grants", grants.error());
    for (const auto& auth : *grants) {
      ASSIGN_OR_RETURN(std::string url, chain::AuthorizationMsgTypeUrl(*auth));
      // Grants the master made itself for other message types stay.
      if (!ManagedMessageTypes().contains(url)) continue;
      if (auto s = s_.authz->DeleteGrant(ctx, *agent, master, url); !s) {
        return FailInvalid("delete grant " + url, s.error());
      }
    }
  }
  return installAuthzGrants(ctx, *agent, master, grantExpiration(key), key);
}

// Moves the existing grants to the key's current expiry without consulting its permissions, so no
// message type is added or dropped. An ExpiresAtUnix of 0 or below gives them no expiry.
core::Status Keeper::syncGrantExpiry(chain::Context& ctx, const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN(std::optional<chain::AccAddress> agent, AgentAccount(key));
  auto master = encoding::AccountAddressFromBech32(key.Master);
  if (!master) return FailCode(kErrInvalidSigner);
  const std::optional<int64_t> expiry = grantExpiration(key);
  if (s_.authz != nullptr) {
    auto grants = s_.authz->GetAuthorizations(ctx, *agent, *master);
    if (!grants) return FailInvalid("list agent grants", grants.error());
    for (const auto& auth : *grants) {
      // Grants the master made itself keep the expiry it gave them.
      if (!IsModuleGrant(*auth, key)) continue;
      ASSIGN_OR_RETURN(std::string url, chain::AuthorizationMsgTypeUrl(*auth));
      // The authorization is saved back as it was read; the expiry is the one thing that differs.
      if (auto s = s_.authz->SaveGrant(ctx, *agent, *master, *auth, expiry); !s) {
        return FailInvalid("extend grant " + url, s.error());
      }
    }
  }
  return extendFeeAllowance(ctx, *master, *agent, key);
}

// Withdraws what hangs on the key step by step and stops at the first error, so a caller must let
// the whole message fail rather than carry on with a partly revoked key.
core::Status Keeper::revokeAgentAccess(chain::Context& ctx, const chain::AccAddress& master,
                                       const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN([[maybe_unused]] uint64_t deleted, DeleteTokenPolicies(ctx, key.Address));
  if (auto n = RevokeSessionGasGrantsForAgent(ctx, key.Address); !n) {
    return FailInvalid("revoke session gas grants", n.error());
  }
  // A public key that yields no address skips the grants and the fee allowance instead of failing,
  // unlike AgentAccount. Such a key can therefore still be revoked.
  if (auto hex = AgentKeyAddress(key.PublicKey)) {
    auto agent = feeGrantAddress(*hex);
    if (!agent) return FailInvalid("agent address", agent.error());
    if (s_.authz != nullptr) {
      auto grants = s_.authz->GetAuthorizations(ctx, *agent, master);
      if (!grants) return FailInvalid("list agent grants", grants.error());
      // No filter here, in contrast to reinstallAgentGrants: grants the master made itself to this
      // agent go too.
      for (const auto& auth : *grants) {
        ASSIGN_OR_RETURN(std::string url, chain::AuthorizationMsgTypeUrl(*auth));
        if (auto s = s_.authz->DeleteGrant(ctx, *agent, master, url); !s) {
          return FailInvalid("delete grant " + url, s.error());
        }
      }
    }
    RETURN_IF_ERROR(revokeFeeAllowance(ctx, master, *agent));
  }
  // Outside the branch above, so the allowance is revoked even when no agent account could be
  // derived.
  return RevokeAllowance(ctx, key.Address);
}

}  // namespace zelk::agentkey
