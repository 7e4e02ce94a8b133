// The grants that let an agent key act for its master: one ZelkSpendAuthorization per message
// type its permissions grant (authorization-grant service, granter the master, grantee the
// agent's account) and one basic fee allowance bounded by what remains of its total limit.
// Both expire with the key.
#include <set>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/context.h"
#include "platform/chain/framework_errors.h"
#include "platform/core/status_macros.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "x/agentkey/keeper/amounts.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/permissions.h"
#include "x/agentkey/types/session_gas_revoker.h"

namespace zelk::agentkey {
namespace {

using cosmos::feegrant::v1beta1::BasicAllowance;
using cosmos::feegrant::v1beta1::MsgGrantAllowance;
using cosmos::feegrant::v1beta1::MsgRevokeAllowance;

bool IsBasic(const zelk::wkt::Any& any) {
  return any.TypeUrl == proto::TypeUrl(BasicAllowance::kFullName);
}

bool IsFeeGrantNotFound(const core::Error& e) { return e.Is(chain::kErrNoAllowances.Kind()); }

// The fee allowance's spend limit for what remains of an allowance: -1 (no spend limit) for an
// unlimited total, 0 (no fee allowance) for a total of 0 or nothing left, else total - used.
core::Result<chain::Int> RemainingFeeLimit(const std::optional<v1::Allowance>& a) {
  if (!a) return chain::Int();
  ASSIGN_OR_RETURN(chain::Int total, AmountOf(a->TotalLimit));
  if (!total.IsPositive()) return total;
  ASSIGN_OR_RETURN(chain::Int used, AmountOf(a->TotalUsed));
  ASSIGN_OR_RETURN(chain::Int left, total.Sub(used));
  return left.IsPositive() ? left : chain::Int();
}

void SetSpendLimit(BasicAllowance& basic, const chain::Int& limit, std::string_view denom) {
  basic.SpendLimit.clear();
  if (limit.IsPositive() && !denom.empty()) {
    basic.SpendLimit.push_back(chain::CoinToProto(chain::Coin{std::string(denom), limit}));
  }
}

void SetExpiration(BasicAllowance& basic, std::optional<int64_t> expiry) {
  basic.Expiration = {};
  if (expiry) basic.Expiration.Emplace().Seconds = *expiry;
}

// The module's message types, whatever permissions a key holds: the only grants it replaces.
const std::set<std::string, std::less<>>& ManagedMessageTypes() {
  static const auto* types = [] {
    const std::vector<std::string> all = {std::string(kPermWriteData), std::string(kPermManageData),
                                          std::string(kPermTransferFunds),
                                          std::string(kPermShareData)};
    std::vector<std::string> urls = GrantableMessageTypes(all);
    return new std::set<std::string, std::less<>>(urls.begin(), urls.end());
  }();
  return *types;
}

}  // namespace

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
  RETURN_IF_ERROR(installAuthzGrants(ctx, *agent, master, expiry, key));
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> allowance, GetAllowance(ctx, key.Address));
  ASSIGN_OR_RETURN(chain::Int limit, RemainingFeeLimit(allowance));
  if (limit.IsZero()) return {};
  return grantFeeAllowance(ctx, master, *agent, limit, key);
}

core::Status Keeper::installAuthzGrants(chain::Context& ctx, const chain::AccAddress& agent,
                                        const chain::AccAddress& master,
                                        std::optional<int64_t> expiry,
                                        const v1::AgentKey& key) const {
  if (s_.authz == nullptr) return {};
  for (const std::string& url : GrantableMessageTypes(key.Permissions)) {
    v1::ZelkSpendAuthorization auth;
    auth.AllowanceId = key.Address;
    auth.MsgTypeUrl = url;
    if (auto s = s_.authz->SaveGrant(ctx, agent, master, auth, expiry); !s) {
      return FailInvalid("grant " + url, s.error());
    }
  }
  return {};
}

core::Status Keeper::grantFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                       const chain::AccAddress& agent, const chain::Int& limit,
                                       const v1::AgentKey& key) const {
  if (s_.router == nullptr) return {};
  BasicAllowance basic;
  SetSpendLimit(basic, limit, s_.fee_denom);
  SetExpiration(basic, grantExpiration(key));
  auto packed = chain::PackAny(basic);
  if (!packed) return FailInvalid("fee allowance", packed.error());
  MsgGrantAllowance msg;
  msg.Granter = encoding::AccountAddressToBech32(master);
  msg.Grantee = encoding::AccountAddressToBech32(agent);
  msg.Allowance = *packed;
  const chain::MsgHandler* handler = s_.router->Handler(msg);
  if (handler == nullptr) return {};
  auto ran = (*handler)(ctx, msg);
  if (ran) return {};
  if (s_.fee_grant == nullptr) return FailInvalid("fee allowance", ran.error());
  auto existing = s_.fee_grant->GetAllowance(ctx, master, agent);
  if (!existing) return FailInvalid("fee allowance", ran.error());
  if (!IsBasic(*existing)) return {};
  ASSIGN_OR_RETURN(BasicAllowance old, chain::UnpackAnyAs<BasicAllowance>(*existing));
  SetSpendLimit(old, limit, s_.fee_denom);
  SetExpiration(old, grantExpiration(key));
  ASSIGN_OR_RETURN(zelk::wkt::Any repacked, chain::PackAny(old));
  if (auto s = s_.fee_grant->UpdateAllowance(ctx, master, agent, repacked); !s) {
    return FailInvalid("update existing fee allowance", s.error());
  }
  return {};
}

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

core::Status Keeper::revokeFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                        const chain::AccAddress& agent) const {
  if (s_.router == nullptr) return {};
  MsgRevokeAllowance msg;
  msg.Granter = encoding::AccountAddressToBech32(master);
  msg.Grantee = encoding::AccountAddressToBech32(agent);
  const chain::MsgHandler* handler = s_.router->Handler(msg);
  if (handler == nullptr) return {};
  auto ran = (*handler)(ctx, msg);
  if (!ran && !IsFeeGrantNotFound(ran.error())) return std::unexpected(ran.error());
  return {};
}

core::Status Keeper::syncFeeGrantLimit(chain::Context& ctx, const v1::AgentKey& key) const {
  if (s_.fee_grant == nullptr) return {};
  ASSIGN_OR_RETURN(std::optional<chain::AccAddress> agent, AgentAccount(key));
  auto master = encoding::AccountAddressFromBech32(key.Master);
  if (!master) return FailCode(kErrInvalidSigner);
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> allowance, GetAllowance(ctx, key.Address));
  ASSIGN_OR_RETURN(chain::Int limit, RemainingFeeLimit(allowance));
  auto existing = s_.fee_grant->GetAllowance(ctx, *master, *agent);
  if (!existing) {
    if (!IsFeeGrantNotFound(existing.error())) return FailInvalid("load fee allowance", existing.error());
    if (limit.IsZero()) return {};
    return grantFeeAllowance(ctx, *master, *agent, limit, key);
  }
  if (!IsBasic(*existing)) return {};
  if (limit.IsZero()) {
    if (auto s = revokeFeeAllowance(ctx, *master, *agent); !s) {
      return FailInvalid("revoke fee allowance", s.error());
    }
    return {};
  }
  ASSIGN_OR_RETURN(BasicAllowance basic, chain::UnpackAnyAs<BasicAllowance>(*existing));
  SetSpendLimit(basic, limit, s_.fee_denom);
  ASSIGN_OR_RETURN(zelk::wkt::Any repacked, chain::PackAny(basic));
  if (auto s = s_.fee_grant->UpdateAllowance(ctx, *master, *agent, repacked); !s) {
    return FailInvalid("update fee allowance limit", s.error());
  }
  return {};
}

core::Status Keeper::syncFeeGrantToUsage(chain::Context& ctx, const v1::AgentKey& key,
                                         const v1::Allowance& allowance) const {
  if (s_.fee_grant == nullptr) return {};
  ASSIGN_OR_RETURN(chain::Int total, AmountOf(allowance.TotalLimit));
  if (!total.IsPositive()) return {};
  auto hex = AgentKeyAddress(key.PublicKey);
  auto master = encoding::AccountAddressFromBech32(key.Master);
  // A key whose accounts do not derive never received a fee allowance.
  if (!hex || !master) return {};
  ASSIGN_OR_RETURN(chain::AccAddress agent, feeGrantAddress(*hex));
  auto existing = s_.fee_grant->GetAllowance(ctx, *master, agent);
  if (!existing) {
    if (IsFeeGrantNotFound(existing.error())) return {};
    return FailInvalid("load fee allowance", existing.error());
  }
  if (!IsBasic(*existing)) return {};
  ASSIGN_OR_RETURN(chain::Int left, RemainingFeeLimit(allowance));
  if (left.IsZero()) {
    if (auto s = revokeFeeAllowance(ctx, *master, agent); !s) {
      return FailInvalid("revoke fee allowance", s.error());
    }
    return {};
  }
  ASSIGN_OR_RETURN(BasicAllowance basic, chain::UnpackAnyAs<BasicAllowance>(*existing));
  // Usage only ever lowers the limit: fees the grant already paid stay counted.
  chain::Int current = left;
  bool has_coin = false;
  for (const auto& c : basic.SpendLimit) {
    if (c.Denom != s_.fee_denom) continue;
    ASSIGN_OR_RETURN(current, AmountOf(c.Amount));
    has_coin = true;
  }
  if (has_coin && current <= left) return {};
  SetSpendLimit(basic, left, s_.fee_denom);
  ASSIGN_OR_RETURN(zelk::wkt::Any repacked, chain::PackAny(basic));
  if (auto s = s_.fee_grant->UpdateAllowance(ctx, *master, agent, repacked); !s) {
    return FailInvalid("update fee allowance limit", s.error());
  }
  return {};
}

core::Status Keeper::syncGrantExpiry(chain::Context& ctx, const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN(std::optional<chain::AccAddress> agent, AgentAccount(key));
  auto master = encoding::AccountAddressFromBech32(key.Master);
  if (!master) return FailCode(kErrInvalidSigner);
  const std::optional<int64_t> expiry = grantExpiration(key);
  if (s_.authz != nullptr) {
    auto grants = s_.authz->GetAuthorizations(ctx, *agent, *master);
    if (!grants) return FailInvalid("list agent grants", grants.error());
    for (const auto& auth : *grants) {
      ASSIGN_OR_RETURN(std::string url, chain::AuthorizationMsgTypeUrl(*auth));
      if (auto s = s_.authz->SaveGrant(ctx, *agent, *master, *auth, expiry); !s) {
        return FailInvalid("extend grant " + url, s.error());
      }
    }
  }
  if (s_.fee_grant != nullptr) {
    auto existing = s_.fee_grant->GetAllowance(ctx, *master, *agent);
    if (!existing) {
      if (IsFeeGrantNotFound(existing.error())) return {};
      return FailInvalid("load fee allowance", existing.error());
    }
    if (!IsBasic(*existing)) return {};
    ASSIGN_OR_RETURN(BasicAllowance basic, chain::UnpackAnyAs<BasicAllowance>(*existing));
    SetExpiration(basic, expiry);
    ASSIGN_OR_RETURN(zelk::wkt::Any repacked, chain::PackAny(basic));
    if (auto s = s_.fee_grant->UpdateAllowance(ctx, *master, *agent, repacked); !s) {
      return FailInvalid("extend fee allowance", s.error());
    }
  }
  return {};
}

core::Status Keeper::revokeAgentAccess(chain::Context& ctx, const chain::AccAddress& master,
                                       const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN([[maybe_unused]] uint64_t deleted, DeleteTokenPolicies(ctx, key.Address));
  if (auto n = RevokeSessionGasGrantsForAgent(ctx, key.Address); !n) {
    return FailInvalid("revoke session gas grants", n.error());
  }
  if (auto hex = AgentKeyAddress(key.PublicKey)) {
    auto agent = feeGrantAddress(*hex);
    if (!agent) return FailInvalid("agent address", agent.error());
    if (s_.authz != nullptr) {
      auto grants = s_.authz->GetAuthorizations(ctx, *agent, master);
      if (!grants) return FailInvalid("list agent grants", grants.error());
      for (const auto& auth : *grants) {
        ASSIGN_OR_RETURN(std::string url, chain::AuthorizationMsgTypeUrl(*auth));
        if (auto s = s_.authz->DeleteGrant(ctx, *agent, master, url); !s) {
          return FailInvalid("delete grant " + url, s.error());
        }
      }
    }
    RETURN_IF_ERROR(revokeFeeAllowance(ctx, master, *agent));
  }
  return RevokeAllowance(ctx, key.Address);
}

}  // namespace zelk::agentkey
