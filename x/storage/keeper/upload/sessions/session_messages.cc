/*
 * Turns the create and close messages and the end-of-block sweep into session records and
 * movements of money. A creation parses and checks its fields, looks for an earlier session under
 * the same client reference, then charges, stores and funds gas in that order. The owner's close
 * and the sweep both end in CloseUploadSessionWithRefunds, which pays through the escrow and then
 * records what was paid. The messages write directly to the caller's context, so a failure after a
 * payment relies on the transaction being dropped; the sweep works in a branch of its own.
 */
#include "x/storage/keeper/upload/sessions/session_messages.h"

#include <algorithm>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/upload/sessions/session_errors.h"
#include "x/storage/keeper/upload/sessions/session_rules.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

core::Error Invalid(std::string_view detail, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrUploadSessionInvalid(), detail, args);
}

// An unset amount stays an unset field, so the response keeps it apart from a refund of 0.
void ToField(const Amount& a, proto::BigIntField& f) {
  if (a) {
    f = *a;
  } else {
    f = std::nullopt;
  }
}

std::string AmountText(const Amount& a) { return a ? core::ToDecimal(*a) : "<nil>"; }

// The session a creation asks for, before it has an id or a gas account.
UploadSession RequestedSession(const MsgCreateUploadSession& msg, const Address& owner,
                               const Address& agent, const FeeSnapshot& snapshot,
                               int64_t created_at) {
  UploadSession s;
  s.SchemaVersion = 2;
  s.Status = kSessionStatusActive;
  s.Owner = owner;
  s.Agent = agent;
  // Both budgets are dereferenced here, so the caller must have checked that they are set. A fee
  // budget of 900 and a gas budget of 100 lock 1000, with 900 as the fee remaining.
  s.TotalLocked = *msg.FeeBudget + *msg.GasBudget;
  s.FeeRemaining = *msg.FeeBudget;
  s.GasBudget = *msg.GasBudget;
  s.RefundedFee = core::BigInt(0);
  s.RefundedGas = core::BigInt(0);
  s.FeeSnapshot = snapshot;
  s.ExpiresUnix = msg.ExpiresUnix;
  s.CreatedAtUnix = created_at;
  s.PlannedIntents = msg.PlannedIntents;
  // Flag and hash are set together because ValidateUploadSession refuses a record in which one is
  // present without the other.
  s.HasClientRef = !msg.ClientRef.empty();
  if (s.HasClientRef) s.ClientRefHash = UploadSessionClientRefHash(msg.ClientRef);
  return s;
}

}  // namespace

core::Result<Address> SessionSigner20(std::string_view signer) {
  auto a = encoding::AccountAddressFromBech32(signer);
  if (!a) return core::Fail(Invalid("signer must be a 20-byte address"));
  return *a;
}

// Twenty explicit zero bytes give the same address as an empty field, so both count as no agent
// when a gas budget is checked.
core::Result<Address> SessionAgent20(core::ByteView agent) {
  Address a{};
  if (agent.empty()) return a;
  if (agent.size() != a.size()) return core::Fail(Invalid("agent must be empty or 20 bytes"));
  std::copy(agent.begin(), agent.end(), a.begin());
  return a;
}

// The length is tested before the copy, which would otherwise run past the fixed-size hash or
// leave part of it zero.
core::Result<Hash> SessionID32(core::ByteView id) {
  Hash h{};
  if (id.size() != h.size()) return core::Fail(Invalid("session id must be 32 bytes"));
  std::copy(id.begin(), id.end(), h.begin());
  return h;
}

core::Result<MsgCreateUploadSessionResponse> CreateStorageUploadSession(
    const Keeper& k, chain::Context& ctx, const MsgCreateUploadSession& msg) {
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  ASSIGN_OR_RETURN(Address owner, SessionSigner20(msg.Signer));
  ASSIGN_OR_RETURN(Address agent, SessionAgent20(msg.Agent));
  // The presence tests come first in each pair because the comparisons, and the code further down,
  // dereference the budgets. A gas budget of 0 is allowed, a fee budget of 0 is not.
  if (!msg.FeeBudget || *msg.FeeBudget <= 0 || !msg.GasBudget || *msg.GasBudget < 0) {
    return core::Fail(Invalid("fee budget must be positive and gas budget non-negative"));
  }
  if (msg.PlannedIntents < 1 || msg.PlannedIntents > kMaxPlannedIntents) {
    return core::Fail(Invalid("planned intents %d", {Dec(msg.PlannedIntents)}));
  }
  if (!msg.ClientRef.empty() && !ValidClientRef(msg.ClientRef)) {
    return core::Fail(Invalid("invalid client_ref"));
  }
  const int64_t now = ctx.BlockTime();
  // The lookup comes before the expiry, agent and snapshot steps, so a retry is judged against the
  // session it created and not against present conditions.
  if (!msg.ClientRef.empty()) {
    ASSIGN_OR_RETURN(SessionByClientRef bound,
                     GetUploadSessionByClientRef(k, ctx, owner, msg.ClientRef));
    if (bound.found) {
      // The stored snapshot and creation time are put into the request so that they cannot cause a
      // mismatch. A session created at 1000 and retried at 1060 is compared with 1000 on both
      // sides.
      UploadSession requested = RequestedSession(msg, owner, agent, bound.session.FeeSnapshot,
                                                 bound.session.CreatedAtUnix);
      if (!SameUploadSessionCreate(bound.session, requested)) {
        return core::Fail(
            Wrapf(ErrUploadSessionClientRefTaken(), "client_ref %q", {msg.ClientRef}));
      }
      // A retry may only hand back a session that can still be used: a closed or expired one
      // would answer success for a session that takes no intent and holds no money.
      if (!UploadSessionOpen(bound.session, now)) {
        return core::Fail(Wrapf(ErrUploadSessionClientRefTaken(),
                                "client_ref %q names a session that is no longer open",
                                {msg.ClientRef}));
      }
      // Returns ahead of the charge and the event, so a retry leaves neither behind.
      MsgCreateUploadSessionResponse resp;
      resp.SessionId.assign(bound.id.begin(), bound.id.end());
      resp.Reused = true;
      return resp;
    }
  }
  // The first test ensures that the expiry lies after now before the subtraction. With now at
  // 1,000, an expiry of 2,593,000 is the last one accepted.
  if (msg.ExpiresUnix <= now || msg.ExpiresUnix - now > kMaxSessionLifetimeSeconds) {
    return core::Fail(Invalid("expiry is outside the accepted window"));
  }
  if (*msg.GasBudget > 0 && AllZero(agent)) {
    return core::Fail(Invalid("a gas budget needs an agent"));
  }
  RETURN_IF_ERROR(econ->ValidateSessionAgent(ctx, owner, agent));
  ASSIGN_OR_RETURN(FeeSnapshot snapshot, econ->SessionFeeSnapshot(ctx));
  UploadSession record = RequestedSession(msg, owner, agent, snapshot, now);
  // Encoded just for its error: a record that cannot be encoded fails before money is taken.
  RETURN_IF_ERROR(EncodeUploadSession(record));
  RETURN_IF_ERROR(econ->ChargeSessionCreate(ctx, owner, record.FeeRemaining, record.GasBudget));
  ASSIGN_OR_RETURN(CreatedSession created, CreateUploadSession(k, ctx, record, msg.ClientRef));
  // The lookup above found no session for this reference, so a reuse reported here would mean a
  // charge without a new session. Failing lets the transaction undo the charge.
  if (created.reused) {
    return core::Fail(Wrapf(ErrUploadSessionClientRefTaken(),
                            "client_ref became reused after charging"));
  }
  if (*msg.GasBudget > 0) {
    ASSIGN_OR_RETURN(Address gas_account, econ->FundSessionGas(ctx, created.id, agent,
                                                               record.GasBudget,
                                                               record.ExpiresUnix));
    // The local record has no gas account, so the session is read again to confirm that the stored
    // one names the account just funded. A zero gas budget skips this whole step.
    auto stored = GetUploadSession(k, ctx, created.id);
    if (!stored || !stored->found || stored->value.GasAccount != gas_account) {
      return core::Fail(Invalid("funded gas account does not match session state"));
    }
  }
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_upload_session_created", {}}
                              .Add("session_id", core::HexEncode(created.id))
                              .Add("owner", msg.Signer)
                              .Add("fee_budget", AmountText(record.FeeRemaining))
                              .Add("gas_budget", AmountText(record.GasBudget)));
  MsgCreateUploadSessionResponse resp;
  resp.SessionId.assign(created.id.begin(), created.id.end());
  resp.Reused = false;
  return resp;
}

core::Result<UploadSession> CloseUploadSessionWithRefunds(const Keeper& k, chain::Context& ctx,
                                                          const Hash& session_id,
                                                          int64_t close_time) {
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, session_id));
  if (!got.found) return core::Fail(ErrUploadSessionNotFound());
  const UploadSession& before = got.value;
  // A closed session returns before the escrow is called, so repeating a close cannot pay twice.
  // An expired session goes on and can still be closed.
  if (before.Status == kSessionStatusClosed) return before;
  if (before.OpenIntents > 0) return core::Fail(ErrUploadSessionOpenIntents());
  ASSIGN_OR_RETURN(Amount gas_paid, econ->CloseSessionEscrow(ctx, before.Owner, before.GasAccount,
                                                             before.Agent, before.FeeRemaining));
  RETURN_IF_ERROR(CloseUploadSession(k, ctx, session_id, close_time));
  // Read again because CloseUploadSession has changed the stored record; writing back the earlier
  // copy would undo the close.
  auto closed = GetUploadSession(k, ctx, session_id);
  if (!closed || !closed->found) return core::Fail(Invalid("closed session disappeared"));
  UploadSession s = std::move(closed->value);
  // The fee moves from remaining to refunded: with 250 left, the record ends with 0 remaining and
  // 250 refunded. The gas refund is the sum the escrow reported, not the original budget. Later
  // close messages answer from these fields.
  s.FeeRemaining = core::BigInt(0);
  s.RefundedFee = before.FeeRemaining;
  s.RefundedGas = gas_paid;
  RETURN_IF_ERROR(SetUploadSession(k, ctx, session_id, s));
  return s;
}

core::Result<MsgCloseUploadSessionResponse> CloseStorageUploadSession(
    const Keeper& k, chain::Context& ctx, const MsgCloseUploadSession& msg) {
  RETURN_IF_ERROR(k.requireEconomics());
  ASSIGN_OR_RETURN(Address owner, SessionSigner20(msg.Signer));
  ASSIGN_OR_RETURN(Hash id, SessionID32(msg.SessionId));
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, id));
  if (!got.found) return core::Fail(ErrUploadSessionNotFound());
  // Ownership is checked before the closed case, so another signer gets an error and not the
  // recorded refunds.
  if (got.value.Owner != owner) return core::Fail(Invalid("session belongs to another owner"));
  MsgCloseUploadSessionResponse resp;
  if (got.value.Status == kSessionStatusClosed) {
    ToField(got.value.RefundedFee, resp.RefundedFee);
    ToField(got.value.RefundedGas, resp.RefundedGas);
    return resp;
  }
  ASSIGN_OR_RETURN(UploadSession closed,
                   CloseUploadSessionWithRefunds(k, ctx, id, ctx.BlockTime()));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_upload_session_closed", {}}
                              .Add("session_id", core::HexEncode(id))
                              .Add("owner", msg.Signer)
                              .Add("refunded_fee", AmountText(closed.RefundedFee))
                              .Add("refunded_gas", AmountText(closed.RefundedGas)));
  ToField(closed.RefundedFee, resp.RefundedFee);
  ToField(closed.RefundedGas, resp.RefundedGas);
  return resp;
}

core::Result<uint32_t> ExpireDueUploadSessionsWithEconomics(const Keeper& k, chain::Context& ctx,
                                                            int64_t now, uint32_t limit) {
  RETURN_IF_ERROR(k.requireEconomics());
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  // The due entries are collected before the loop changes sessions and deletes rows. Reads and
  // writes here go through the branch context, so an early return discards them together.
  ASSIGN_OR_RETURN(std::vector<DueUploadSession> due, DueUploadSessionIDs(k, bctx, now, limit));
  uint32_t count = 0;
  for (const DueUploadSession& entry : due) {
    ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, bctx, entry.id));
    // An entry counts if its session is still active with the same expiry. Otherwise the entry is
    // stale, and its row is deleted below without being counted, so the result can be smaller than
    // the number of entries.
    if (got.found && got.value.Status == kSessionStatusActive &&
        got.value.ExpiresUnix == entry.expires_unix) {
      RETURN_IF_ERROR(ExpireUploadSession(k, bctx, entry.id, now));
      // A session with open intents is expired but keeps its money for now; closing it here would
      // fail and abort the sweep.
      if (got.value.OpenIntents == 0) {
        RETURN_IF_ERROR(CloseUploadSessionWithRefunds(k, bctx, entry.id, now));
      }
      ++count;
      continue;
    }
    RETURN_IF_ERROR(k.store(bctx).Delete(entry.key));
  }
  branch->Write();
  return count;
}

}  // namespace zelk::storage::keeper
