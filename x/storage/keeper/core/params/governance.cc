/*
 * Checks who signed, then the message, then acts, and emits an event only once the act has
 * succeeded, so a refused message leaves no event behind. Both entry points start from the same
 * authority check; from there control goes either to SetParams, which stores the set and has the
 * registry rebuild its aggregates, or to the economics adapter, which pays. The first failing step
 * ends the call with its error.
 */
#include "x/storage/keeper/core/params/governance.h"

#include <algorithm>

#include "platform/chain/event.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/types/params/params_normalize.h"
#include "x/storage/types/params/params_validate.h"

namespace zelk::storage::keeper {

namespace {

core::Status RequireAuthority(const Keeper& k, std::string_view signer) {
  // The empty test is needed because an empty signer would equal an empty authority.
  if (k.Authority().empty() || signer != k.Authority()) {
    return core::Fail(ErrNotStorageAuthority());
  }
  return {};
}

}  // namespace

core::Result<MsgUpdateParamsResponse> UpdateStorageParams(const Keeper& k, chain::Context& ctx,
                                                          const MsgUpdateParams& msg) {
  RETURN_IF_ERROR(RequireAuthority(k, msg.Signer));
  Params params = msg.Params;
  Normalize(params);
  // SetParams normalises and validates again but returns its error bare; checking here is what
  // puts "invalid params" in front.
  if (auto valid = Validate(params); !valid) {
    return core::Fail(core::Error::Wrap("invalid params", valid.error()));
  }
  RETURN_IF_ERROR(SetParams(k, ctx, std::move(params)));
  ctx.EventManager().Emit(
      chain::Event{std::string(kUpdateParamsEvent), {}}.Add("authority", msg.Signer));
  MsgUpdateParamsResponse resp;
  resp.Ok = true;
  return resp;
}

core::Result<MsgReimburseRelayerResponse> ReimburseStorageRelayer(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const MsgReimburseRelayer& msg) {
  RETURN_IF_ERROR(RequireAuthority(k, msg.Signer));
  const core::Bytes& recipient = msg.Recipient;
  if (recipient.empty()) return core::Fail("reimburse recipient must not be zero");
  // all_of is true for an empty range, so the empty test has to come first to give its own text.
  if (std::all_of(recipient.begin(), recipient.end(), [](uint8_t b) { return b == 0; })) {
    return core::Fail("reimburse recipient must not be the zero address");
  }
  // Only an account address can receive the payment; a longer or shorter byte string would
  // pay an address nobody holds the key of.
  Address account{};
  // Also keeps the std::copy below within the 20 bytes of `account`.
  if (recipient.size() != account.size()) {
    return core::Fail("reimburse recipient must be a 20-byte account");
  }
  // The presence test comes first, as an unset amount has no value to compare.
  if (!msg.AmountWei.has_value() || *msg.AmountWei <= 0) {
    return core::Fail("reimburse amount must be positive");
  }
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  std::copy(recipient.begin(), recipient.end(), account.begin());
  const Amount amount = *msg.AmountWei;
  RETURN_IF_ERROR(economics->ReimburseRelayer(ctx, account, amount));
  ctx.EventManager().Emit(chain::Event{std::string(kReimburseRelayerEvent), {}}
                              .Add("recipient", encoding::AccountAddressToBech32(account))
                              .Add("amount_wei", msg.AmountWei->str()));
  MsgReimburseRelayerResponse resp;
  resp.Ok = true;
  resp.Recipient = recipient;
  resp.AmountWei = *msg.AmountWei;
  return resp;
}

}  // namespace zelk::storage::keeper
