// The token handlers: SetTokenPolicy, RemoveTokenPolicy, SetTokenMode and TransferToken.
#include "platform/chain/context.h"
#include "platform/chain/event.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "x/agentkey/keeper/amounts.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/keeper/msg_server.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/store_keys.h"
#include "x/agentkey/types/token_args.h"
#include "x/agentkey/types/token_mode.h"

namespace zelk::agentkey {
namespace {

// The lowest limit SetTokenPolicy accepts, and the one negative value with a meaning.
const chain::Int kUnlimitedLimit(-1);

}  // namespace

// The pause check comes before the lookup, so a paused surface is reported whether or not the key
// exists. The pair holds values, not references into the store: a handler that changes the key
// must write it back with SetKey, as SetTokenMode does.
core::Result<std::pair<chain::AccAddress, v1::AgentKey>> MsgServer::KeyToChange(
    chain::Context& ctx, std::string_view master, std::string_view agent) const {
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return k_.mutableKey(ctx, master, agent);
}

// Takes the parameters from the caller, which has already read them, and passes on a failure of
// the charge as its own.
core::Status MsgServer::ChargeUpdateFee(chain::Context& ctx, const v1::Params& params,
                                        const chain::AccAddress& master) const {
  ASSIGN_OR_RETURN(chain::Int fee, AmountOf(params.ServiceFees.Update));
  return k_.chargeServiceFee(ctx, master, fee);
}

// Creates the policy for a key and token, or replaces its limits while keeping what was already
// used today. Each policy is looked up by the normalized token text, so token, not msg.Token, must
// be used throughout.
core::Result<v1::MsgSetTokenPolicyResponse> MsgServer::SetTokenPolicy(
    const proto::CallContext& call, const v1::MsgSetTokenPolicy& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(auto master_and_key, KeyToChange(ctx, msg.Master, msg.AgentAddress));
  auto& [master_acc, key] = master_and_key;
  ASSIGN_OR_RETURN(std::string token, NormalizeTokenAddress(msg.Token));
  // Both limits must be present, and are tested before AmountOf turns them into numbers; a
  // replacement cannot leave one out to keep its old value.
  if (!msg.PerActionLimit || !msg.DailyLimit) {
    return FailWith(kErrInvalidRequest, "per_action_limit and daily_limit are required");
  }
  ASSIGN_OR_RETURN(chain::Int per_action, AmountOf(msg.PerActionLimit));
  ASSIGN_OR_RETURN(chain::Int daily, AmountOf(msg.DailyLimit));
  // -1, 0 and positive limits pass; -2 is refused.
  if (per_action < kUnlimitedLimit || daily < kUnlimitedLimit) {
    return FailWith(kErrInvalidRequest, "-1 is the only negative limit (unlimited)");
  }
  ASSIGN_OR_RETURN(v1::Params params, k_.GetParams(ctx));
  ASSIGN_OR_RETURN(std::optional<v1::TokenPolicy> existing,
                   k_.GetTokenPolicy(ctx, key.Address, token));
  // The caps apply to new entries only, so a key or an account at its cap can still change the
  // policies it has. The new entry is not counted yet: with a cap of 10, a key with 9 policies may
  // add one and a key with 10 may not.
  if (!existing) {
    ASSIGN_OR_RETURN(uint64_t per_key, k_.CountTokenPolicies(ctx, key.Address));
    if (per_key >= params.MaxTokensPerKey) {
      return FailWith(kErrInvalidRequest,
                      "at most " + std::to_string(params.MaxTokensPerKey) + " tokens per key");
    }
    ASSIGN_OR_RETURN(uint64_t per_master, k_.CountTokenEntriesForMaster(ctx, key.Master));
    if (per_master >= params.MaxTokenEntriesPerMaster) {
      return FailWith(kErrInvalidRequest, "at most " +
                                              std::to_string(params.MaxTokenEntriesPerMaster) +
                                              " token entries per account");
    }
  }
  // Charged once the caps allow the policy. The comparison with today's use comes later, and its
  // failure discards this charge along with the rest of the message.
  RETURN_IF_ERROR(ChargeUpdateFee(ctx, params, master_acc));
  const int64_t now = ctx.BlockTime();
  v1::TokenPolicy p;
  p.AgentAddress = key.Address;
  p.Token = token;
  p.PerActionLimit = msg.PerActionLimit;
  p.DailyLimit = msg.DailyLimit;
  chain::Int used;
  // The starting point for a new policy: nothing used, and a window ending at the next UTC
  // midnight.
  p.DayResetAt = nextUTCMidnight(now);
  if (existing) {
    // Replacing a policy must not hand out a fresh daily budget, so usage and window are carried
    // over. With 70 used in the current window, a new daily limit of 100 is stored with 70 still
    // used.
    ASSIGN_OR_RETURN(used, AmountOf(existing->DailyUsed));
    p.DayResetAt = existing->DayResetAt;
    if (p.DayResetAt == 0 || p.DayResetAt < now) {
      // Usage from a window that is over no longer counts; it goes back to zero before the new
      // limit is compared with it.
      used = chain::Int();
      p.DayResetAt = nextUTCMidnight(now);
    }
    // Only positive limits are compared: with 70 used, 50 is refused and 70 is accepted, while 0
    // and -1 pass without comparison.
    if (daily.IsPositive() && daily < used) {
      return FailWith(kErrTokenLimitExceeded, "daily_limit below used_today");
    }
  }
  p.DailyUsed = FieldOf(used);
  RETURN_IF_ERROR(k_.SetTokenPolicy(ctx, p));
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.token_policy", {}}
                              .Add("agent_address", key.Address)
                              .Add("master", key.Master)
                              .Add("token", token)
                              .Add("per_action_limit", per_action.String())
                              .Add("daily_limit", daily.String()));
  v1::MsgSetTokenPolicyResponse r;
  r.Policy = std::move(p);
  return r;
}

// Deletes one policy. Removing a policy that does not exist succeeds without a fee or an event, so
// the call can be repeated.
core::Result<v1::MsgRemoveTokenPolicyResponse> MsgServer::RemoveTokenPolicy(
    const proto::CallContext& call, const v1::MsgRemoveTokenPolicy& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(auto master_and_key, KeyToChange(ctx, msg.Master, msg.AgentAddress));
  auto& [master_acc, key] = master_and_key;
  ASSIGN_OR_RETURN(std::string token, NormalizeTokenAddress(msg.Token));
  ASSIGN_OR_RETURN(std::optional<v1::TokenPolicy> existing,
                   k_.GetTokenPolicy(ctx, key.Address, token));
  if (!existing) return v1::MsgRemoveTokenPolicyResponse();
  ASSIGN_OR_RETURN(v1::Params params, k_.GetParams(ctx));
  RETURN_IF_ERROR(ChargeUpdateFee(ctx, params, master_acc));
  auto st = k_.store(ctx);
  // The store key is built from the same address and normalized token that found the policy above,
  // so what was found is what is deleted.
  RETURN_IF_ERROR(st.Delete(TokenPolicyStoreKey(key.Address, token)));
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.token_policy_removed", {}}
                              .Add("agent_address", key.Address)
                              .Add("master", key.Master)
                              .Add("token", token));
  return v1::MsgRemoveTokenPolicyResponse();
}

// Stores the new mode on the key itself and leaves its policies alone. The current mode is not
// compared, so setting the same mode again still charges the fee and emits the event.
core::Result<v1::MsgSetTokenModeResponse> MsgServer::SetTokenMode(
    const proto::CallContext& call, const v1::MsgSetTokenMode& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(auto master_and_key, KeyToChange(ctx, msg.Master, msg.AgentAddress));
  auto& [master_acc, key] = master_and_key;
  const int32_t mode = static_cast<int32_t>(msg.Mode);
  // A protobuf enum field can carry numbers outside its declared values, so the range is checked
  // before the mode reaches the store.
  if (mode != 0 && mode != 1) {
    return FailWith(kErrInvalidRequest, "unknown token mode " + std::to_string(mode));
  }
  ASSIGN_OR_RETURN(v1::Params params, k_.GetParams(ctx));
  RETURN_IF_ERROR(ChargeUpdateFee(ctx, params, master_acc));
  key.TokenMode = msg.Mode;
  RETURN_IF_ERROR(k_.SetKey(ctx, key));
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.token_mode", {}}
                              .Add("agent_address", key.Address)
                              .Add("master", key.Master)
                              .Add("mode", TokenModeString(key.TokenMode)));
  v1::MsgSetTokenModeResponse r;
  r.Mode = key.TokenMode;
  return r;
}

// Parses and converts the message, then leaves the transfer itself to ExecuteTokenTransfer. The
// sender comes from the message, and the event is emitted only after the transfer has succeeded.
core::Result<v1::MsgTransferTokenResponse> MsgServer::TransferToken(
    const proto::CallContext& call, const v1::MsgTransferToken& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  auto from = encoding::AccountBytesFromBech32(msg.From);
  if (!from) return FailWith(kErrInvalidRequest, "invalid from address");
  // The length has to be settled before the copy below, which writes as many bytes as from holds
  // into a fixed-size address.
  if (from->size() != 20) {
    return FailWith(kErrInvalidRequest, "from address must be 20 bytes");
  }
  ASSIGN_OR_RETURN(std::string token, NormalizeTokenAddress(msg.Token));
  ASSIGN_OR_RETURN(encoding::AccountAddress to, ParseRecipient(msg.To));
  ASSIGN_OR_RETURN(chain::Int amount, ParseTokenAmount(msg.Amount));
  chain::EvmAddress from_evm{}, token_evm{}, to_evm{};
  std::copy(from->begin(), from->end(), from_evm.begin());
  // The normalized token is still text; this turns it into the address bytes the transfer takes.
  ASSIGN_OR_RETURN(chain::AccAddress token_acc, feeGrantAddress(token));
  token_evm = token_acc;
  to_evm = to;
  RETURN_IF_ERROR(k_.ExecuteTokenTransfer(ctx, from_evm, token_evm, to_evm, amount));
  // The forms differ: the sender appears as the message spelled it, the token in normalized form
  // and the recipient as lower-case hex.
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.token_transfer", {}}
                              .Add("from", msg.From)
                              .Add("token", token)
                              .Add("to", eth::LowerHex(to_evm))
                              .Add("amount", amount.String()));
  return v1::MsgTransferTokenResponse();
}

}  // namespace zelk::agentkey
