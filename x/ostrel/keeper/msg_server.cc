/*
 * Unpacks a moderation message, runs it on the keeper with the chain context unwrapped from the
 * call, and hands the outcome back in the response type. A keeper error leaves through
 * ASSIGN_OR_RETURN or RETURN_IF_ERROR, so a returned response means the keeper call succeeded. The
 * pass-through handlers do not check Operator, Committee or Reporter themselves: they hand the
 * claimed address on, and Keeper::ResolveReports, for instance, compares the committee while
 * Keeper::WithdrawReport compares the report's owner. The two parameter updates compare the sender
 * here and meet in storeParams.
 */
#include "x/ostrel/keeper/msg_server.h"

#include "platform/chain/context.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/ostrel/types/errors.h"

namespace zelk::ostrel {

core::Result<v1::MsgFreezeResponse> MsgServer::Freeze(const proto::CallContext& call,
                                                      const v1::MsgFreeze& m) {
  v1::MsgFreezeResponse r;
  ASSIGN_OR_RETURN(r.Record, k_.Freeze(chain::UnwrapContext(call), m.Operator, m.IntentId,
                                       m.ReasonHash, m.ExpiresAtUnix));
  return r;
}

core::Result<v1::MsgBlockResponse> MsgServer::Block(const proto::CallContext& call,
                                                    const v1::MsgBlock& m) {
  v1::MsgBlockResponse r;
  ASSIGN_OR_RETURN(r.Record,
                   k_.Block(chain::UnwrapContext(call), m.Committee, m.IntentId, m.ReasonHash));
  return r;
}

core::Result<v1::MsgDeleteIntentResponse> MsgServer::DeleteIntent(const proto::CallContext& call,
                                                                  const v1::MsgDeleteIntent& m) {
  v1::MsgDeleteIntentResponse r;
  ASSIGN_OR_RETURN(r.Record,
                   k_.Delete(chain::UnwrapContext(call), m.Committee, m.IntentId, m.ReasonHash));
  return r;
}

core::Result<v1::MsgRestoreResponse> MsgServer::Restore(const proto::CallContext& call,
                                                        const v1::MsgRestore& m) {
  v1::MsgRestoreResponse r;
  ASSIGN_OR_RETURN(r.Record, k_.Restore(chain::UnwrapContext(call), m.Committee, m.IntentId,
                                        m.ReasonHash, m.RefundStake));
  return r;
}

core::Result<v1::MsgDepositReportStakeResponse> MsgServer::DepositReportStake(
    const proto::CallContext& call, const v1::MsgDepositReportStake& m) {
  // Only the two amounts of the deposit go into the response; d is a local, so they can be moved
  // out of it.
  ASSIGN_OR_RETURN(v1::ReportDeposit d,
                   k_.DepositReportStake(chain::UnwrapContext(call), m.Reporter, m.Amount));
  v1::MsgDepositReportStakeResponse r;
  r.Available = std::move(d.Available);
  r.Locked = std::move(d.Locked);
  return r;
}

core::Result<v1::MsgWithdrawReportStakeResponse> MsgServer::WithdrawReportStake(
    const proto::CallContext& call, const v1::MsgWithdrawReportStake& m) {
  ASSIGN_OR_RETURN(v1::ReportDeposit d,
                   k_.WithdrawReportStake(chain::UnwrapContext(call), m.Reporter, m.Amount));
  v1::MsgWithdrawReportStakeResponse r;
  r.Available = std::move(d.Available);
  r.Locked = std::move(d.Locked);
  return r;
}

core::Result<v1::MsgReportResponse> MsgServer::Report(const proto::CallContext& call,
                                                      const v1::MsgReport& m) {
  v1::MsgReportResponse r;
  // The keeper copies the reason and the envelopes into the report it stores, so m only has to
  // live for this call.
  ASSIGN_OR_RETURN(r.Report, k_.Report(chain::UnwrapContext(call), m.Reporter, m.IntentId,
                                       m.EncryptedReason, m.Envelopes));
  return r;
}

core::Result<v1::MsgWithdrawReportResponse> MsgServer::WithdrawReport(
    const proto::CallContext& call, const v1::MsgWithdrawReport& m) {
  v1::MsgWithdrawReportResponse r;
  ASSIGN_OR_RETURN(r.Report, k_.WithdrawReport(chain::UnwrapContext(call), m.Reporter, m.ReportId));
  return r;
}

core::Result<v1::MsgResolveReportsResponse> MsgServer::ResolveReports(
    const proto::CallContext& call, const v1::MsgResolveReports& m) {
  v1::MsgResolveReportsResponse r;
  // Resolved is the number of reports this call settled. With none pending it is 0 and the message
  // still succeeds.
  ASSIGN_OR_RETURN(r.Resolved, k_.ResolveReports(chain::UnwrapContext(call), m.Committee,
                                                 m.IntentId, m.Uphold, m.RefundStake));
  return r;
}

// Whatever error validateParams gives is rewrapped under kErrInvalidRequest with its text kept,
// while an error from SetParams passes through unchanged. Both update handlers must store through
// here, or a set could be written without validation.
core::Status MsgServer::storeParams(chain::Context& ctx, const v1::Params& params) {
  if (auto s = k_.validateParams(ctx, params); !s) {
    return Refuse(kErrInvalidRequest, s.error().Text());
  }
  return k_.SetParams(ctx, params);
}

core::Result<v1::MsgUpdateOperatorsResponse> MsgServer::UpdateOperators(
    const proto::CallContext& call, const v1::MsgUpdateOperators& m) {
  if (m.Authority != k_.Authority()) return Refuse(kErrNotAuthorized, "authority mismatch");
  chain::Context& ctx = chain::UnwrapContext(call);
  // Reads the whole current set first, because SetParams takes a full set: the other parameters
  // survive only by being written back.
  ASSIGN_OR_RETURN(v1::Params p, k_.GetParams(ctx));
  // Replaces the list and does not merge it: with a and b stored, a message naming only c leaves
  // just c.
  p.Operators = m.Operators;
  RETURN_IF_ERROR(storeParams(ctx, p));
  return v1::MsgUpdateOperatorsResponse{};
}

core::Result<v1::MsgUpdateParamsResponse> MsgServer::UpdateParams(const proto::CallContext& call,
                                                                  const v1::MsgUpdateParams& m) {
  if (m.Authority != k_.Authority()) return Refuse(kErrNotAuthorized, "authority mismatch");
  chain::Context& ctx = chain::UnwrapContext(call);
  // Starts from the message and not from the stored set, so a field left at its zero value
  // overwrites the stored one. Authority is the one field filled in when empty.
  v1::Params p = m.Params;
  if (p.Authority.empty()) {
    ASSIGN_OR_RETURN(v1::Params current, k_.GetParams(ctx));
    // Keeps the stored authority, or takes the keeper's own when none is stored yet.
    p.Authority = current.Authority.empty() ? k_.Authority() : current.Authority;
  }
  RETURN_IF_ERROR(storeParams(ctx, p));
  return v1::MsgUpdateParamsResponse{};
}

}  // namespace zelk::ostrel
