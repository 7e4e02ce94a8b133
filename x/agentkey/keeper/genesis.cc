// Genesis import and export of the module's whole state, and the limit migration.
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/keeper/amounts.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/types/params.h"

namespace zelk::agentkey {

core::Status Keeper::InitGenesis(chain::Context& ctx, const v1::GenesisState& state) const {
  if (s_.accounts == nullptr) return core::Fail("agentkey genesis: account keeper not wired");
  // The account itself is not used; an error here ends the import before any of the module's
  // records are written.
  ASSIGN_OR_RETURN([[maybe_unused]] chain::Account pool,
                   s_.accounts->GetModuleAccount(ctx, kFeePoolModule));
  v1::Params params = WithDefaults(state.Params);
  if (params.Authority.empty()) params.Authority = s_.authority;
  RETURN_IF_ERROR(SetParams(ctx, params));
  for (const v1::AgentKey& k : state.Keys) RETURN_IF_ERROR(SetKey(ctx, k));
  for (const v1::Allowance& a : state.Allowances) RETURN_IF_ERROR(SetAllowance(ctx, a));
  // Runs after the imported allowances are stored, so only a key without one gets a new allowance.
  // Its amounts are 0, which is not the same as unlimited (-1).
  for (const v1::AgentKey& k : state.Keys) {
    ASSIGN_OR_RETURN(std::optional<v1::Allowance> a, GetAllowance(ctx, k.Address));
    if (!a) {
      ASSIGN_OR_RETURN([[maybe_unused]] v1::Allowance made,
                       CreateAllowance(ctx, k, chain::Int(), chain::Int()));
    }
  }
  for (const v1::EncryptionKeyRecord& r : state.EncryptionKeys) {
    RETURN_IF_ERROR(SetEncryptionKey(ctx, r));
  }
  for (const v1::TokenPolicy& p : state.TokenPolicies) RETURN_IF_ERROR(SetTokenPolicy(ctx, p));
  return {};
}

core::Result<v1::GenesisState> Keeper::ExportGenesis(chain::Context& ctx) const {
  v1::GenesisState state;
  ASSIGN_OR_RETURN(state.Params, GetParams(ctx));
  // The callbacks return false to let the iteration go on, as the export needs the whole set of
  // records.
  RETURN_IF_ERROR(IterateKeys(ctx, [&](const v1::AgentKey& k) {
    state.Keys.push_back(k);
    return false;
  }));
  RETURN_IF_ERROR(IterateAllowances(ctx, [&](const v1::Allowance& a) {
    state.Allowances.push_back(a);
    return false;
  }));
  RETURN_IF_ERROR(IterateEncryptionKeys(ctx, [&](const v1::EncryptionKeyRecord& r) {
    state.EncryptionKeys.push_back(r);
    return false;
  }));
  // Policies are looked up by key address, so the keys must have been collected first.
  for (const v1::AgentKey& k : state.Keys) {
    RETURN_IF_ERROR(IterateTokenPolicies(ctx, k.Address, [&](const v1::TokenPolicy& p) {
      state.TokenPolicies.push_back(p);
      return false;
    }));
  }
  return state;
}

// Turns an absent or zero limit into -1, the value for unlimited, and returns the number of
// records changed, not of limits. An allowance with no total and a daily limit of 500 becomes -1
// and 500 and counts once. Limits already at -1 are left alone, so an immediate second run returns
// 0.
core::Result<uint64_t> Keeper::MigrateUnlimitedLimits(chain::Context& ctx) const {
  std::vector<v1::Allowance> changed;
  RETURN_IF_ERROR(IterateAllowances(ctx, [&](const v1::Allowance& a) {
    v1::Allowance next = a;
    bool change = false;
    if (!a.TotalLimit || a.TotalLimit->is_zero()) {
      next.TotalLimit = FieldOf(chain::Int(-1));
      change = true;
    }
    if (!a.DailyLimit || a.DailyLimit->is_zero()) {
      next.DailyLimit = FieldOf(chain::Int(-1));
      change = true;
    }
    if (change) changed.push_back(std::move(next));
    return false;
  }));
  uint64_t n = 0;
  // Written in a second pass, so that the store is not changed while it is being iterated.
  for (const v1::Allowance& a : changed) {
    if (auto s = SetAllowance(ctx, a); !s) {
      return core::Fail(core::Error::Wrap("allowance " + a.AgentAddress, s.error()));
    }
    ++n;
  }
  return n;
}

}  // namespace zelk::agentkey
