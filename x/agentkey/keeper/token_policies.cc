// Token policies (per agent key and ERC-20 token: a per-transfer limit and a daily limit with
// its usage) and the token spending check of an agent key's transfer.
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/keeper/amounts.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/keeper/record_store.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/store_keys.h"
#include "x/agentkey/types/token_args.h"

namespace zelk::agentkey {

// Keeps one policy record per pair of agent and token, and decides whether an agent key may move
// an amount of a token. The records of one agent share a scan prefix, which the counting and
// deleting methods walk. A spend passes the key's native allowance first, which must have room
// left but is not charged, and then the policy of the token, whose usage is raised. Each step
// returns its error at once, so usage is written only after the last check.
core::Result<std::optional<v1::TokenPolicy>> Keeper::GetTokenPolicy(chain::Context& ctx,
                                                                    std::string_view agent,
                                                                    std::string_view token) const {
  auto st = store(ctx);
  return ReadRecord<v1::TokenPolicy>(st, TokenPolicyStoreKey(agent, token));
}

// The store key comes from the record's own AgentAddress and Token, so writing the same pair again
// replaces the old policy together with its usage.
core::Status Keeper::SetTokenPolicy(chain::Context& ctx, const v1::TokenPolicy& policy) const {
  auto st = store(ctx);
  return WriteRecord(st, TokenPolicyStoreKey(policy.AgentAddress, policy.Token), policy);
}

// The visitor returns false to go on to the next record, as the counting methods below do to see
// all of them.
core::Status Keeper::IterateTokenPolicies(
    chain::Context& ctx, std::string_view agent,
    const std::function<bool(const v1::TokenPolicy&)>& visit) const {
  auto st = store(ctx);
  return WalkRecords<v1::TokenPolicy>(st, TokenPolicyScanPrefix(agent),
                                      [&](core::ByteView, const v1::TokenPolicy& p) { return visit(p); });
}

core::Result<uint64_t> Keeper::CountTokenPolicies(chain::Context& ctx,
                                                  std::string_view agent) const {
  uint64_t n = 0;
  RETURN_IF_ERROR(IterateTokenPolicies(ctx, agent, [&](const v1::TokenPolicy&) {
    ++n;
    return false;
  }));
  return n;
}

// Gathers the master's agent addresses first and counts afterwards, so the walk over keys has
// ended before the walks over policies begin.
core::Result<uint64_t> Keeper::CountTokenEntriesForMaster(chain::Context& ctx,
                                                          std::string_view master) const {
  std::vector<std::string> agents;
  RETURN_IF_ERROR(IterateKeysByMaster(ctx, master, [&](const v1::AgentKey& k) {
    agents.push_back(k.Address);
    return false;
  }));
  uint64_t n = 0;
  for (const std::string& agent : agents) {
    ASSIGN_OR_RETURN(uint64_t c, CountTokenPolicies(ctx, agent));
    n += c;
  }
  return n;
}

// Collects the keys before deleting, so the store does not change under a running walk. The bytes
// are copied because the walk hands out only a view of them. The result is the number of policies
// removed, 0 if there were none.
core::Result<uint64_t> Keeper::DeleteTokenPolicies(chain::Context& ctx,
                                                   std::string_view agent) const {
  auto st = store(ctx);
  std::vector<core::Bytes> keys;
  RETURN_IF_ERROR(WalkRecords<v1::TokenPolicy>(
      st, TokenPolicyScanPrefix(agent), [&](core::ByteView key, const v1::TokenPolicy&) {
        keys.emplace_back(key.begin(), key.end());
        return false;
      }));
  for (const core::Bytes& key : keys) RETURN_IF_ERROR(st.Delete(key));
  return keys.size();
}

// Brings the token address to its normal form before the lookup, since the policy is found by that
// text; a bad address or amount fails before any state is read.
core::Status Keeper::SpendTokenMsg(chain::Context& ctx, const v1::AgentKey& key,
                                   const v1::MsgTransferToken& msg) const {
  ASSIGN_OR_RETURN(std::string token, NormalizeTokenAddress(msg.Token));
  ASSIGN_OR_RETURN(chain::Int amount, ParseTokenAmount(msg.Amount));
  return SpendTokenForAuthz(ctx, key, token, amount);
}

core::Status Keeper::SpendTokenForAuthz(chain::Context& ctx, const v1::AgentKey& key,
                                        std::string_view token, const chain::Int& amount) const {
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> a, GetAllowance(ctx, key.Address));
  if (!a) return FailCode(kErrAllowanceNotFound);
  ASSIGN_OR_RETURN(chain::Int total_limit, AmountOf(a->TotalLimit));
  ASSIGN_OR_RETURN(chain::Int total_used, AmountOf(a->TotalUsed));
  // Zero means frozen, while a negative total means unlimited and skips the next test.
  if (total_limit.IsZero()) return FailWith(kErrAgentKeyInactive, "allowance is frozen (total limit 0)");
  if (!total_limit.IsNegative() && total_used >= total_limit) {
    return FailWith(kErrAgentKeyInactive, "allowance exhausted (total limit reached)");
  }
  const int64_t now = ctx.BlockTime();
  // A window lasts through the second DayResetAt itself: with 1700006400 it is still open at that
  // time and is replaced at 1700006401. Zero means that no window has been opened yet.
  if (a->DayResetAt == 0 || a->DayResetAt < now) {
    a->DailyUsed = FieldOf(chain::Int());
    a->DayResetAt = nextUTCMidnight(now);
    // Saved right away, as nothing below writes the allowance again, also not on the early return
    // for TOKEN_MODE_ALL.
    RETURN_IF_ERROR(SetAllowance(ctx, *a));
  }
  ASSIGN_OR_RETURN(chain::Int daily_limit, AmountOf(a->DailyLimit));
  ASSIGN_OR_RETURN(chain::Int daily_used, AmountOf(a->DailyUsed));
  // This asks only whether room is left, not whether the amount fits, because the allowance counts
  // aost and the amount is in token units. A daily limit of 0 therefore refuses every transfer.
  if (!daily_limit.IsNegative() && daily_used >= daily_limit) {
    return FailWith(kErrAgentKeyInactive, "daily allowance exhausted (daily limit reached)");
  }
  if (key.TokenMode == v1::TokenMode::TOKEN_MODE_ALL) return {};
  ASSIGN_OR_RETURN(std::optional<v1::TokenPolicy> p, GetTokenPolicy(ctx, key.Address, token));
  if (!p) return FailWith(kErrTokenNotWhitelisted, std::string(token) + " is not whitelisted");
  ASSIGN_OR_RETURN(chain::Int used, AmountOf(p->DailyUsed));
  // The policy has its own window, separate from the allowance's. The reset stays in memory until
  // the final write, so a refused transfer does not store it.
  if (p->DayResetAt == 0 || p->DayResetAt < now) {
    used = chain::Int();
    p->DayResetAt = nextUTCMidnight(now);
  }
  ASSIGN_OR_RETURN(chain::Int per_action, AmountOf(p->PerActionLimit));
  ASSIGN_OR_RETURN(chain::Int policy_daily, AmountOf(p->DailyLimit));
  // A used amount of zero turns the shared limit test into a test of this transfer alone; a
  // negative limit passes.
  if (limitExceeded(chain::Int(), amount, per_action)) {
    return FailWith(kErrTokenLimitExceeded, "per-action limit exceeded");
  }
  if (limitExceeded(used, amount, policy_daily)) {
    return FailWith(kErrTokenLimitExceeded, "daily limit exceeded");
  }
  // The sum is checked, so an addition that fails returns an error instead of storing a wrong
  // usage.
  ASSIGN_OR_RETURN(chain::Int next, used.Add(amount));
  p->DailyUsed = FieldOf(next);
  return SetTokenPolicy(ctx, *p);
}

}  // namespace zelk::agentkey
