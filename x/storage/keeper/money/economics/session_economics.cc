/*
 * Takes a session's prepaid budgets into the module account, pays service fees from there and
 * returns what is left. ChargeSessionCreate brings the coins in, FundSessionGas moves gas money to
 * a per-session account that grants the agent an allowance, the charge functions pass service fees
 * to the fee pool, and CloseSessionEscrow revokes the grant and refunds the owner. Operations that
 * make several changes use a branch written last, so a failure leaves none of them. Budgets still
 * unspent are not tracked here; callers pass the amounts. SessionFeeSnapshot and IntentPolicy copy
 * the parameters into records.
 */
#include "x/storage/keeper/money/economics/session_economics.h"

#include <array>
#include <string>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/module_address.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/charges.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/quotes.h"
#include "x/storage/types/params/fees.h"
#include "x/storage/types/records/all_zero.h"

namespace zelk::storage::keeper {

namespace {

// 2000 of 10000 basis points, or 20%. The snapshot and the intent policy both take it from here,
// so they cannot disagree.
constexpr uint16_t kPermanentReserveBps = 2000;

// Without an account keeper the address is derived from the name alone.
Address ModuleAccountAddress(const Keeper& k, std::string_view name) {
  if (k.Accounts() != nullptr) return k.Accounts()->GetModuleAddress(name);
  return chain::ModuleAddress(name);
}

// The allowance store's "nothing stored for this pair".
bool IsAllowanceNotFound(const core::Error& e) {
  // Three error kinds count as "nothing stored"; CloseSessionEscrow treats them as a revoke that
  // is already done.
  return e.Is(chain::kErrNoAllowances.Kind()) || e.Is(chain::kErrNotFound.Kind()) ||
         e.Is(chain::kErrKeyNotFound.Kind());
}

}  // namespace

core::Result<FeeSnapshot> SessionFeeSnapshot(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  for (uint32_t v : {p.FoundationShareBps, p.ValidatorShareBps, p.RetrievalShareBps,
                     p.CancellationFeeBps, p.VoluntaryCancellationFeeBps,
                     p.EarlyTerminationFeeBps}) {
    // The casts below keep 16 bits, so 65536 would turn into 0. This tests the width only; the
    // limit of 10000 bps on the three fee rates is applied by IntentPolicy.
    if (v > 65535) return core::Fail("storage share " + std::to_string(v) + " exceeds uint16");
  }
  // The bundle is priced for a file of 0 bytes; the per-GiB price and the floor are recorded on
  // their own, so a size-dependent fee can be worked out from the snapshot.
  ASSIGN_OR_RETURN(core::BigInt bundle_create, CreateIntentFee(p, 0));
  FeeSnapshot s;
  s.SchemaVersion = 2;
  s.BaseFeePerBytePerDay = ParamAmount(p.BaseFeePerBytePerDay);
  s.FixedFeePerIntent = ParamAmount(p.FixedFeePerIntent);
  s.CreateIntentFeePerGib = ParamAmount(p.CreateIntentFeePerGib);
  s.CreateIntentFeeFloor = ParamAmount(p.ServiceFees.CreateIntent);
  s.BatchCommitFee = ParamAmount(p.ServiceFees.BatchCommit);
  s.FinalizeFee = ParamAmount(p.ServiceFees.Finalize);
  // Reads two fees back from the snapshot, so it must come after their assignments.
  s.ServiceFeeBundle = bundle_create + *s.BatchCommitFee + *s.FinalizeFee;
  s.RenewFee = ParamAmount(p.ServiceFees.Renew);
  s.TerminateFee = ParamAmount(p.ServiceFees.Terminate);
  s.SettleFee = ParamAmount(p.ServiceFees.Settle);
  s.PermanentTopUpFee = ParamAmount(p.ServiceFees.PermanentFund);
  s.MinCancellationFee = ParamAmount(p.MinCancellationFee);
  s.PermanentReserveBPS = kPermanentReserveBps;
  s.PermanentDurationSeconds = kPermanentWindowSeconds;
  s.MaxIntentDurationSeconds = kMaxRenewalSeconds;
  s.FoundationShareBps = static_cast<uint16_t>(p.FoundationShareBps);
  s.ValidatorShareBps = static_cast<uint16_t>(p.ValidatorShareBps);
  s.RetrievalShareBps = static_cast<uint16_t>(p.RetrievalShareBps);
  s.CancellationFeeBps = static_cast<uint16_t>(p.CancellationFeeBps);
  s.VoluntaryCancellationFeeBPS = static_cast<uint16_t>(p.VoluntaryCancellationFeeBps);
  s.EarlyTerminationFeeBPS = static_cast<uint16_t>(p.EarlyTerminationFeeBps);
  s.ReleaseEpochSeconds = p.EpochIntervalSeconds;
  s.PermanentWindowSeconds = kPermanentWindowSeconds;
  return s;
}

core::Result<Policy> IntentPolicy(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  for (uint32_t v : {p.CancellationFeeBps, p.VoluntaryCancellationFeeBps,
                     p.EarlyTerminationFeeBps}) {
    // More than 10000 bps would take over 100% of an amount. The bound also means the casts to 16
    // bits below keep the value.
    if (v > 10000) return core::Fail("storage rate " + std::to_string(v) + " exceeds 10000 bps");
  }
  Policy policy;
  policy.PermanentReserveBPS = kPermanentReserveBps;
  policy.CancellationFeeBPS = static_cast<uint16_t>(p.CancellationFeeBps);
  policy.VoluntaryCancellationFeeBPS = static_cast<uint16_t>(p.VoluntaryCancellationFeeBps);
  policy.EarlyTerminationFeeBPS = static_cast<uint16_t>(p.EarlyTerminationFeeBps);
  return policy;
}

core::Status ValidateSessionAgent(const Keeper& k, chain::Context& ctx, const Address& owner,
                                  const Address& agent) {
  // A zero address means that no agent is bound. It is accepted before the lookup, so such
  // sessions work without an agent key keeper.
  if (AllZero(agent)) return {};
  if (k.AgentKeys() == nullptr) {
    return core::Fail(InvalidRequestError("agent key lookup is not configured"));
  }
  const std::string text = encoding::AccountAddressToBech32(agent);
  Found<AgentKeyView> key = k.AgentKeys()->GetKey(ctx, text);
  if (!key.found) {
    return core::Fail(InvalidRequestError("agent key " + text + " is not registered"));
  }
  auto master = encoding::AccountAddressFromBech32(key.value.master);
  if (!master) {
    return core::Fail(InvalidRequestError("agent key " + text + " has an invalid master: " +
                                          master.error().Text()));
  }
  // Compared as decoded addresses, so the spelling of the stored bech32 text does not matter.
  if (*master != owner) {
    return core::Fail(InvalidRequestError("agent key " + text + " belongs to another master"));
  }
  if (key.value.status == "active") {
    // The expiry second itself still counts: a key expiring at 1000 passes at block time 1000 and
    // fails at 1001. An expiry of 0 or less means the key does not expire.
    if (key.value.expires_at_unix <= 0 || key.value.expires_at_unix >= ctx.BlockTime()) return {};
    return core::Fail(InvalidRequestError("agent key " + text + " expired at " +
                                          std::to_string(key.value.expires_at_unix)));
  }
  return core::Fail(InvalidRequestError("agent key " + text + " is " + key.value.status));
}

core::Status ChargeSessionCreate(const Keeper& k, chain::Context& ctx, const Address& owner,
                                 const Amount& fee_budget, const Amount& gas_budget) {
  // The gas budget may be zero but must be present, while the fee budget must be above zero.
  // Budgets of 100 and 20 leave the owner as a single transfer of 120.
  if (!fee_budget || fee_budget->sign() <= 0 || !gas_budget || gas_budget->sign() < 0) {
    return core::Fail(InvalidRequestError("invalid session budgets"));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *fee_budget + *gas_budget));
  auto sent = bank->SendCoinsFromAccountToModule(ctx, owner, kModuleAccountName, coins);
  // Whatever the bank's reason, the failure is reported as insufficient funds, with the bank's
  // text kept.
  if (!sent) return core::Fail(InsufficientFundsError(sent.error().Text()));
  return {};
}

core::Result<Address> FundSessionGas(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                                     const Address& agent, const Amount& gas_budget,
                                     int64_t expires_unix) {
  if (!gas_budget || gas_budget->sign() <= 0 || AllZero(agent)) {
    return core::Fail(InvalidRequestError("gas funding requires a positive budget and an agent"));
  }
  if (k.FeeGrant() == nullptr) {
    return core::Fail(InvalidRequestError("fee grant keeper is not configured"));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  const Address gas_account = UploadSessionGasAccount(session_id);
  // The transfer and the grant take effect together; otherwise a refused grant would leave the
  // coins in a gas account without an allowance on it.
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *gas_budget));
  auto sent = bank->SendCoins(b, ModuleAccountAddress(k, kModuleAccountName), gas_account, coins);
  if (!sent) {
    return core::Fail(InsufficientFundsError("escrow session gas: " + sent.error().Text()));
  }
  cosmos::feegrant::v1beta1::BasicAllowance allowance;
  // The spend limit equals the amount just moved, so the allowance does not promise more than this
  // call funded.
  allowance.SpendLimit = chain::CoinsToProto(coins);
  zelk::wkt::Timestamp expiration;
  // The grant outlasts the session by the grace period, so the agent can still have fees paid from
  // it for that long after the session expires.
  expiration.Seconds = expires_unix + kSessionGasGraceSeconds;
  allowance.Expiration = expiration;
  ASSIGN_OR_RETURN(zelk::wkt::Any packed, chain::PackAny(allowance));
  auto granted = k.FeeGrant()->GrantAllowance(b, gas_account, agent, packed);
  if (!granted) {
    return core::Fail(InvalidRequestError("grant session gas: " + granted.error().Text()));
  }
  branch->Write();
  return gas_account;
}

core::Status ChargeSessionIntent(const Keeper& k, chain::Context& ctx, const Amount& storage_fee,
                                 const Amount& service_fee) {
  // Both amounts must be present and not negative, but only the service fee moves; this call
  // leaves the storage fee where it lies.
  if (!storage_fee || storage_fee->sign() < 0 || !service_fee || service_fee->sign() < 0) {
    return core::Fail(InvalidRequestError("invalid session intent charge"));
  }
  return chargeServiceFeeFromModule(k, ctx, service_fee);
}

core::Status ChargeSessionRenew(const Keeper& k, chain::Context& ctx, const Hash&,
                                const Amount&, const Amount& service_fee) {
  // An absent fee is an error here and a zero fee moves nothing, while chargeServiceFeeFromModule
  // accepts both as nothing to do.
  if (!service_fee || service_fee->sign() < 0) {
    return core::Fail(InvalidRequestError("invalid session renewal service"));
  }
  return chargeServiceFeeFromModule(k, ctx, service_fee);
}

core::Status ChargeSessionLifecycleService(const Keeper& k, chain::Context& ctx,
                                           const Amount& fee) {
  if (!fee || fee->sign() < 0) {
    return core::Fail(InvalidRequestError("invalid session lifecycle service fee"));
  }
  return chargeServiceFeeFromModule(k, ctx, fee);
}

core::Status chargeServiceFeeFromModule(const Keeper& k, chain::Context& ctx, const Amount& fee) {
  if (!fee || fee->sign() <= 0) return {};
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  // The transfer and its booking share one branch, so the fee pool cannot receive coins that were
  // not booked, nor a booking stand without its coins.
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *fee));
  auto sent = bank->SendCoinsFromModuleToModule(b, kModuleAccountName, kFeePoolAccountName, coins);
  if (!sent) return core::Fail(InsufficientFundsError("service fee: " + sent.error().Text()));
  // The module account is named as the payer, because the coins come from the escrow and not
  // straight from the owner's account.
  RETURN_IF_ERROR(bookServiceFee(k, b, kModuleAccountName, *fee));
  branch->Write();
  return {};
}

core::Result<core::BigInt> CloseSessionEscrow(const Keeper& k, chain::Context& ctx,
                                              const Address& owner, const Address& gas_account,
                                              const Address& agent, const Amount& fee_refund) {
  if (!fee_refund || fee_refund->sign() < 0) {
    return core::Fail(InvalidRequestError("invalid fee refund"));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  core::BigInt gas_refund = 0;
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  // A zero gas account means the session has no gas to return: the revoke is skipped and the call
  // gives back 0.
  if (!AllZero(gas_account)) {
    if (AllZero(agent)) return core::Fail(InvalidRequestError("gas account has no bound agent"));
    if (k.Router() == nullptr) {
      return core::Fail(InvalidRequestError(
          "message router is not configured: cannot revoke the session gas grant"));
    }
    cosmos::feegrant::v1beta1::MsgRevokeAllowance revoke;
    revoke.Granter = encoding::AccountAddressToBech32(gas_account);
    revoke.Grantee = encoding::AccountAddressToBech32(agent);
    const chain::MsgHandler* handler = k.Router()->Handler(revoke);
    if (handler == nullptr) {
      return core::Fail(InvalidRequestError("feegrant revoke handler is not registered"));
    }
    auto revoked = (*handler)(b, revoke);
    // An allowance that is already gone counts as revoked; otherwise an expired or used-up grant
    // would block the owner's refund.
    if (!revoked && !IsAllowanceNotFound(revoked.error())) {
      return core::Fail(
          InvalidRequestError("revoke session gas grant: " + revoked.error().Text()));
    }
    // The refund is the account's full balance in the fee denomination, read on the branch after
    // the revoke. It is not tied to the gas budget, so coins sent there by others go to the owner
    // too.
    ASSIGN_OR_RETURN(chain::Coin balance, bank->GetBalance(b, gas_account, k.FeeDenom()));
    gas_refund = balance.amount.Big();
  }
  // The two refunds have different sources: the fee part leaves the module account, the gas part
  // leaves the session's gas account.
  if (fee_refund->sign() > 0) {
    ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *fee_refund));
    auto sent = bank->SendCoinsFromModuleToAccount(b, kModuleAccountName, owner, coins);
    if (!sent) {
      return core::Fail(
          InsufficientFundsError("refund upload session fee: " + sent.error().Text()));
    }
  }
  if (gas_refund.sign() > 0) {
    ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, gas_refund));
    auto sent = bank->SendCoins(b, gas_account, owner, coins);
    if (!sent) {
      return core::Fail(
          InsufficientFundsError("refund upload session gas: " + sent.error().Text()));
    }
  }
  // The revoke and both refunds become visible together. If the gas refund fails, the grant and
  // the escrowed fee are as they were and the close can be tried again.
  branch->Write();
  return gas_refund;
}

}  // namespace zelk::storage::keeper
