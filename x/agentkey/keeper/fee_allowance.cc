// The agent key's fee allowance: one basic allowance of the fee-grant service from the master to
// the agent's account, whose spend limit is what remains of the key's total limit (none for an
// unlimited total, no allowance at all when nothing remains) and which expires with the key.
//
// The module marks the allowances it wrote (store_keys.h: the spend limit as it last wrote it)
// and keeps only those in step; an allowance the master made itself is left alone. Fees the
// agent paid through the allowance lower its spend limit in the fee-grant service alone; the
// difference between the marked limit and the limit found is counted into the allowance's
// `total_used` at the next change of the key's usage or limits, before anything is checked
// against it. A marked allowance found gone before the key's expiry was spent to the end (the
// fee-grant service drops an allowance whose limit reaches 0), and counts whole.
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
#include "x/agentkey/types/store_keys.h"

namespace zelk::agentkey {
namespace {

using cosmos::feegrant::v1beta1::BasicAllowance;
using cosmos::feegrant::v1beta1::MsgGrantAllowance;
using cosmos::feegrant::v1beta1::MsgRevokeAllowance;

bool IsBasic(const zelk::wkt::Any& any) {
  return any.TypeUrl == proto::TypeUrl(BasicAllowance::kFullName);
}

bool IsFeeGrantNotFound(const core::Error& e) { return e.Is(chain::kErrNoAllowances.Kind()); }

std::string Bech32(const chain::AccAddress& a) { return encoding::AccountAddressToBech32(a); }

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

// The spend limit's amount in `denom`, or nothing when it has none.
core::Result<std::optional<chain::Int>> LimitIn(const BasicAllowance& basic,
                                                std::string_view denom) {
  for (const auto& c : basic.SpendLimit) {
    if (c.Denom != denom) continue;
    ASSIGN_OR_RETURN(chain::Int amount, AmountOf(c.Amount));
    return std::optional<chain::Int>(amount);
  }
  return std::optional<chain::Int>();
}

}  // namespace

core::Result<std::optional<std::string>> Keeper::feeGrantMark(
    chain::Context& ctx, const chain::AccAddress& agent) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, st.Get(FeeGrantMarkStoreKey(Bech32(agent))));
  if (!raw) return std::optional<std::string>();
  return std::optional<std::string>(std::string(raw->begin(), raw->end()));
}

core::Status Keeper::markFeeGrant(chain::Context& ctx, const chain::AccAddress& agent,
                                  const BasicAllowance& basic) const {
  ASSIGN_OR_RETURN(std::optional<chain::Int> limit, LimitIn(basic, s_.fee_denom));
  const std::string text = limit ? limit->String() : std::string();
  auto st = store(ctx);
  return st.Set(FeeGrantMarkStoreKey(Bech32(agent)), core::AsBytes(text));
}

core::Status Keeper::unmarkFeeGrant(chain::Context& ctx, const chain::AccAddress& agent) const {
  auto st = store(ctx);
  return st.Delete(FeeGrantMarkStoreKey(Bech32(agent)));
}

core::Status Keeper::installFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                         const chain::AccAddress& agent,
                                         const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> allowance, GetAllowance(ctx, key.Address));
  ASSIGN_OR_RETURN(chain::Int limit, RemainingFeeLimit(allowance));
  if (limit.IsZero()) return {};
  return grantFeeAllowance(ctx, master, agent, limit, key);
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
  msg.Granter = Bech32(master);
  msg.Grantee = Bech32(agent);
  msg.Allowance = *packed;
  const chain::MsgHandler* handler = s_.router->Handler(msg);
  if (handler == nullptr) return {};
  auto ran = (*handler)(ctx, msg);
  if (ran) return markFeeGrant(ctx, agent, basic);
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
  return markFeeGrant(ctx, agent, old);
}

core::Status Keeper::revokeFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                        const chain::AccAddress& agent) const {
  RETURN_IF_ERROR(unmarkFeeGrant(ctx, agent));
  if (s_.router == nullptr) return {};
  MsgRevokeAllowance msg;
  msg.Granter = Bech32(master);
  msg.Grantee = Bech32(agent);
  const chain::MsgHandler* handler = s_.router->Handler(msg);
  if (handler == nullptr) return {};
  auto ran = (*handler)(ctx, msg);
  if (!ran && !IsFeeGrantNotFound(ran.error())) return std::unexpected(ran.error());
  return {};
}

core::Result<bool> Keeper::countGrantedFees(chain::Context& ctx, const v1::AgentKey& key,
                                            v1::Allowance& allowance) const {
  if (s_.fee_grant == nullptr) return false;
  auto hex = AgentKeyAddress(key.PublicKey);
  auto master = encoding::AccountAddressFromBech32(key.Master);
  if (!hex || !master) return false;
  ASSIGN_OR_RETURN(chain::AccAddress agent, feeGrantAddress(*hex));
  ASSIGN_OR_RETURN(std::optional<std::string> mark, feeGrantMark(ctx, agent));
  // Not the module's allowance, or one without a spend limit to measure the fees by.
  if (!mark || mark->empty()) return false;
  ASSIGN_OR_RETURN(chain::Int written, chain::Int::FromString(*mark));
  chain::Int now;
  auto existing = s_.fee_grant->GetAllowance(ctx, *master, agent);
  if (!existing) {
    if (!IsFeeGrantNotFound(existing.error())) {
      return FailInvalid("load fee allowance", existing.error());
    }
    const std::optional<int64_t> expiry = grantExpiration(key);
    if (expiry && ctx.BlockTime() >= *expiry) return false;
  } else {
    if (!IsBasic(*existing)) return false;
    ASSIGN_OR_RETURN(BasicAllowance basic, chain::UnpackAnyAs<BasicAllowance>(*existing));
    ASSIGN_OR_RETURN(std::optional<chain::Int> limit, LimitIn(basic, s_.fee_denom));
    if (!limit) return false;
    now = *limit;
  }
  if (now >= written) return false;
  ASSIGN_OR_RETURN(chain::Int paid, written.Sub(now));
  ASSIGN_OR_RETURN(chain::Int used, AmountOf(allowance.TotalUsed));
  ASSIGN_OR_RETURN(chain::Int counted, used.Add(paid));
  allowance.TotalUsed = FieldOf(counted);
  return true;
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
  ASSIGN_OR_RETURN(std::optional<std::string> mark, feeGrantMark(ctx, agent));
  if (!mark) return {};
  ASSIGN_OR_RETURN(chain::Int left, RemainingFeeLimit(allowance));
  auto existing = s_.fee_grant->GetAllowance(ctx, *master, agent);
  if (!existing) {
    if (!IsFeeGrantNotFound(existing.error())) {
      return FailInvalid("load fee allowance", existing.error());
    }
    // Spent to the end (or run out): a refund grants again what remains.
    if (left.IsZero()) return unmarkFeeGrant(ctx, agent);
    return grantFeeAllowance(ctx, *master, agent, left, key);
  }
  if (!IsBasic(*existing)) return {};
  if (left.IsZero()) {
    if (auto s = revokeFeeAllowance(ctx, *master, agent); !s) {
      return FailInvalid("revoke fee allowance", s.error());
    }
    return {};
  }
  ASSIGN_OR_RETURN(BasicAllowance basic, chain::UnpackAnyAs<BasicAllowance>(*existing));
  SetSpendLimit(basic, left, s_.fee_denom);
  ASSIGN_OR_RETURN(zelk::wkt::Any repacked, chain::PackAny(basic));
  if (auto s = s_.fee_grant->UpdateAllowance(ctx, *master, agent, repacked); !s) {
    return FailInvalid("update fee allowance limit", s.error());
  }
  return markFeeGrant(ctx, agent, basic);
}

core::Status Keeper::syncFeeGrantLimit(chain::Context& ctx, const v1::AgentKey& key) const {
  if (s_.fee_grant == nullptr) return {};
  ASSIGN_OR_RETURN(std::optional<chain::AccAddress> agent, AgentAccount(key));
  auto master = encoding::AccountAddressFromBech32(key.Master);
  if (!master) return FailCode(kErrInvalidSigner);
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> allowance, GetAllowance(ctx, key.Address));
  if (allowance) {
    ASSIGN_OR_RETURN(bool counted, countGrantedFees(ctx, key, *allowance));
    if (counted) RETURN_IF_ERROR(SetAllowance(ctx, *allowance));
  }
  ASSIGN_OR_RETURN(chain::Int limit, RemainingFeeLimit(allowance));
  auto existing = s_.fee_grant->GetAllowance(ctx, *master, *agent);
  if (!existing) {
    if (!IsFeeGrantNotFound(existing.error())) return FailInvalid("load fee allowance", existing.error());
    if (limit.IsZero()) return unmarkFeeGrant(ctx, *agent);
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
  return markFeeGrant(ctx, *agent, basic);
}

core::Status Keeper::extendFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                        const chain::AccAddress& agent,
                                        const v1::AgentKey& key) const {
  if (s_.fee_grant == nullptr) return {};
  ASSIGN_OR_RETURN(std::optional<std::string> mark, feeGrantMark(ctx, agent));
  // An allowance the master made itself keeps the expiration it gave it.
  if (!mark) return {};
  auto existing = s_.fee_grant->GetAllowance(ctx, master, agent);
  if (!existing) {
    if (IsFeeGrantNotFound(existing.error())) return {};
    return FailInvalid("load fee allowance", existing.error());
  }
  if (!IsBasic(*existing)) return {};
  ASSIGN_OR_RETURN(BasicAllowance basic, chain::UnpackAnyAs<BasicAllowance>(*existing));
  SetExpiration(basic, grantExpiration(key));
  ASSIGN_OR_RETURN(zelk::wkt::Any repacked, chain::PackAny(basic));
  if (auto s = s_.fee_grant->UpdateAllowance(ctx, master, agent, repacked); !s) {
    return FailInvalid("extend fee allowance", s.error());
  }
  return {};
}

}  // namespace zelk::agentkey
