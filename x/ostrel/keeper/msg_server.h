// The moderation Msg service ("zelk.moderation.v1.Msg") over one keeper. Nine handlers pass
// their request's fields unchanged to the keeper and wrap its result; UpdateOperators and
// UpdateParams check the sender against the keeper's authority and store a validated
// parameter set. The framework discards what a failed message wrote.
#pragma once

#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/keeper/keeper.h"

namespace zelk::ostrel {

class MsgServer final : public v1::MsgServer {
 public:
  explicit MsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<v1::MsgFreezeResponse> Freeze(const proto::CallContext& call,
                                             const v1::MsgFreeze& msg) override;
  core::Result<v1::MsgBlockResponse> Block(const proto::CallContext& call,
                                           const v1::MsgBlock& msg) override;
  core::Result<v1::MsgDeleteIntentResponse> DeleteIntent(const proto::CallContext& call,
                                                         const v1::MsgDeleteIntent& msg) override;
  core::Result<v1::MsgRestoreResponse> Restore(const proto::CallContext& call,
                                               const v1::MsgRestore& msg) override;
  core::Result<v1::MsgDepositReportStakeResponse> DepositReportStake(
      const proto::CallContext& call, const v1::MsgDepositReportStake& msg) override;
  core::Result<v1::MsgWithdrawReportStakeResponse> WithdrawReportStake(
      const proto::CallContext& call, const v1::MsgWithdrawReportStake& msg) override;
  core::Result<v1::MsgReportResponse> Report(const proto::CallContext& call,
                                             const v1::MsgReport& msg) override;
  core::Result<v1::MsgWithdrawReportResponse> WithdrawReport(
      const proto::CallContext& call, const v1::MsgWithdrawReport& msg) override;
  core::Result<v1::MsgResolveReportsResponse> ResolveReports(
      const proto::CallContext& call, const v1::MsgResolveReports& msg) override;
  core::Result<v1::MsgUpdateOperatorsResponse> UpdateOperators(
      const proto::CallContext& call, const v1::MsgUpdateOperators& msg) override;
  core::Result<v1::MsgUpdateParamsResponse> UpdateParams(const proto::CallContext& call,
                                                         const v1::MsgUpdateParams& msg) override;

 private:
  // Checks and stores a whole new parameter set: 1400 behind the rule's text when it fails.
  core::Status storeParams(chain::Context& ctx, const v1::Params& params);

  Keeper k_;
};

}  // namespace zelk::ostrel
