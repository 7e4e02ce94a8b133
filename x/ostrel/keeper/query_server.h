// The moderation Query service ("zelk.moderation.v1.Query"): nine reads, lists capped at 200
// entries (the newest), no paging. Intent ids are looked up in their canonical form.
#pragma once

#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/keeper/keeper.h"

namespace zelk::ostrel {

// The keeper is the only field, so calls share nothing here except what they reach through it. A
// new handler should take its context from the call and keep none of it between calls.
class QueryServer final : public v1::QueryServer {
 public:
  explicit QueryServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<v1::QueryParamsResponse> Params(const proto::CallContext& call,
                                               const v1::QueryParamsRequest& req) override;
  // Refuses with kErrNoRecord when the intent has no record, whereas the list queries answer with
  // an empty list.
  core::Result<v1::QueryRecordResponse> Record(const proto::CallContext& call,
                                               const v1::QueryRecordRequest& req) override;
  core::Result<v1::QueryRecordsResponse> Records(const proto::CallContext& call,
                                                 const v1::QueryRecordsRequest& req) override;
  core::Result<v1::QueryBlacklistResponse> Blacklist(const proto::CallContext& call,
                                                     const v1::QueryBlacklistRequest& req) override;
  // Refuses with kErrReportNotFound for an unknown report id.
  core::Result<v1::QueryReportResponse> Report(const proto::CallContext& call,
                                               const v1::QueryReportRequest& req) override;
  core::Result<v1::QueryReportsByIntentResponse> ReportsByIntent(
      const proto::CallContext& call, const v1::QueryReportsByIntentRequest& req) override;
  core::Result<v1::QueryReportsByReporterResponse> ReportsByReporter(
      const proto::CallContext& call, const v1::QueryReportsByReporterRequest& req) override;
  core::Result<v1::QueryReportsResponse> Reports(const proto::CallContext& call,
                                                 const v1::QueryReportsRequest& req) override;
  // Gives the reporter's available and locked amounts; the locked part is what lockStake sets
  // aside when a report is filed.
  core::Result<v1::QueryReportStakeResponse> ReportStake(
      const proto::CallContext& call, const v1::QueryReportStakeRequest& req) override;

 private:
  // Held by value: the constructor moves its argument in, so the server has a Keeper object of its
  // own.
  Keeper k_;
};

}  // namespace zelk::ostrel
