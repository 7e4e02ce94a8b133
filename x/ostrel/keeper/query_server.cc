/*
 * Answers moderation queries by reading the keeper through the call's context and moving the
 * result into the response. Single lookups can come back empty without being an error, so a failed
 * read is passed on as it is, while an absent entry becomes a refusal that carries the requested
 * id. List handlers pass a fixed limit and return what the keeper gives them, so an empty list is
 * a normal answer. Record and ReportsByIntent put the intent id through canonicalIntentID first,
 * because Keeper::Report files reports under that form.
 */
#include "x/ostrel/keeper/query_server.h"

#include "platform/chain/context.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/ostrel/types/errors.h"

namespace zelk::ostrel {

core::Result<v1::QueryParamsResponse> QueryServer::Params(const proto::CallContext& call,
                                                          const v1::QueryParamsRequest&) {
  v1::QueryParamsResponse r;
  ASSIGN_OR_RETURN(r.Params, k_.GetParams(chain::UnwrapContext(call)));
  return r;
}

core::Result<v1::QueryRecordResponse> QueryServer::Record(const proto::CallContext& call,
                                                          const v1::QueryRecordRequest& req) {
  ASSIGN_OR_RETURN(auto record,
                   k_.GetRecord(chain::UnwrapContext(call), canonicalIntentID(req.IntentId)));
  // The refusal carries the id as the caller wrote it, not the canonical form used for the lookup.
  if (!record) return Refuse(kErrNoRecord, req.IntentId);
  v1::QueryRecordResponse r;
  r.Record = std::move(*record);
  return r;
}

core::Result<v1::QueryRecordsResponse> QueryServer::Records(const proto::CallContext& call,
                                                            const v1::QueryRecordsRequest& req) {
  v1::QueryRecordsResponse r;
  ASSIGN_OR_RETURN(r.Records,
                   k_.ListRecords(chain::UnwrapContext(call), req.Status, kDefaultListLimit));
  return r;
}

core::Result<v1::QueryBlacklistResponse> QueryServer::Blacklist(
    const proto::CallContext& call, const v1::QueryBlacklistRequest&) {
  v1::QueryBlacklistResponse r;
  ASSIGN_OR_RETURN(r.Entries, k_.ListBlacklist(chain::UnwrapContext(call), kDefaultListLimit));
  return r;
}

core::Result<v1::QueryReportResponse> QueryServer::Report(const proto::CallContext& call,
                                                          const v1::QueryReportRequest& req) {
  // Report ids are looked up exactly as given; only intent ids have a canonical form here.
  ASSIGN_OR_RETURN(auto report, k_.GetReport(chain::UnwrapContext(call), req.ReportId));
  if (!report) return Refuse(kErrReportNotFound, req.ReportId);
  v1::QueryReportResponse r;
  r.Report = std::move(*report);
  return r;
}

core::Result<v1::QueryReportsByIntentResponse> QueryServer::ReportsByIntent(
    const proto::CallContext& call, const v1::QueryReportsByIntentRequest& req) {
  v1::QueryReportsByIntentResponse r;
  // Without the conversion, another spelling of the same intent id would miss reports filed under
  // the canonical one.
  ASSIGN_OR_RETURN(r.Reports, k_.ReportsByIntent(chain::UnwrapContext(call),
                                                 canonicalIntentID(req.IntentId),
                                                 kDefaultListLimit));
  return r;
}

core::Result<v1::QueryReportsByReporterResponse> QueryServer::ReportsByReporter(
    const proto::CallContext& call, const v1::QueryReportsByReporterRequest& req) {
  v1::QueryReportsByReporterResponse r;
  ASSIGN_OR_RETURN(r.Reports,
                   k_.ReportsByReporter(chain::UnwrapContext(call), req.Reporter, kDefaultListLimit));
  return r;
}

core::Result<v1::QueryReportsResponse> QueryServer::Reports(const proto::CallContext& call,
                                                            const v1::QueryReportsRequest& req) {
  v1::QueryReportsResponse r;
  ASSIGN_OR_RETURN(r.Reports,
                   k_.ListReports(chain::UnwrapContext(call), req.Status, kDefaultListLimit));
  return r;
}

core::Result<v1::QueryReportStakeResponse> QueryServer::ReportStake(
    const proto::CallContext& call, const v1::QueryReportStakeRequest& req) {
  // GetDeposit returns a pair and only its first half, the deposit, is used. Unlike Record and
  // Report, this handler has no not-found refusal of its own.
  ASSIGN_OR_RETURN(auto found, k_.GetDeposit(chain::UnwrapContext(call), req.Reporter));
  v1::QueryReportStakeResponse r;
  r.Available = std::move(found.first.Available);
  r.Locked = std::move(found.first.Locked);
  return r;
}

}  // namespace zelk::ostrel
