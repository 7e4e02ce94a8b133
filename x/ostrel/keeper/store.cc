// The keeper's records, their secondary indexes and lists.
#include <algorithm>

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/params.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel {
namespace {

const chain::StoreKey kStore{std::string(kStoreName)};
const core::Bytes kIndexValue{0x01};

template <typename T>
core::Result<std::optional<T>> ReadRecord(chain::KVStore& st, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, st.Get(key));
  if (!raw) return std::optional<T>();
  T record;
  if (!proto::UnmarshalFresh(record, *raw)) return std::optional<T>();
  return std::optional<T>(std::move(record));
}

core::Status WriteRecord(chain::KVStore& st, core::ByteView key, const proto::Message& record) {
  ASSIGN_OR_RETURN(core::Bytes value, record.Marshal());
  return st.Set(key, value);
}

int ClampLimit(int limit) {
  if (limit < 1) return kDefaultListLimit;
  return std::min(limit, kMaxListLimit);
}

// Newest first; equal times keep their key order.
template <typename T>
void SortNewestFirst(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) {
    return a.CreatedAtUnix > b.CreatedAtUnix;
  });
}

// Keeps the newest `limit` of `list` (all when limit is 0 or less), newest first.
template <typename T>
void KeepNewest(std::vector<T>& list, int limit) {
  SortNewestFirst(list);
  if (limit > 0 && list.size() > static_cast<size_t>(limit)) list.resize(limit);
}

// Every decodable value under `prefix`, in key order.
template <typename T>
core::Result<std::vector<T>> WalkAll(chain::KVStore& st, core::ByteView prefix) {
  std::vector<T> out;
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(prefix));
  for (; it->Valid(); it->Next()) {
    T record;
    if (!proto::UnmarshalFresh(record, it->Value())) continue;
    out.push_back(std::move(record));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

}  // namespace

chain::GasKVStore Keeper::store(chain::Context& ctx) const { return ctx.KVStore(kStore); }

core::Result<v1::Params> Keeper::GetParams(chain::Context& ctx) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto p, ReadRecord<v1::Params>(st, SingleKey(kParamsKey)));
  if (!p) return DefaultParams();
  return std::move(*p);
}

core::Status Keeper::SetParams(chain::Context& ctx, const v1::Params& params) const {
  auto st = store(ctx);
  return WriteRecord(st, SingleKey(kParamsKey), params);
}

core::Result<std::optional<v1::ModerationRecord>> Keeper::GetRecord(
    chain::Context& ctx, std::string_view intent_id) const {
  auto st = store(ctx);
  return ReadRecord<v1::ModerationRecord>(st, TextKey(kRecordPrefix, intent_id));
}

core::Status Keeper::SetRecord(chain::Context& ctx, const v1::ModerationRecord& record) const {
  ASSIGN_OR_RETURN(core::Bytes value, record.Marshal());
  ASSIGN_OR_RETURN(auto old, GetRecord(ctx, record.IntentId));
  if (old) RETURN_IF_ERROR(unindexRecord(ctx, *old));
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Set(TextKey(kRecordPrefix, record.IntentId), value));
  return indexRecord(ctx, record);
}

namespace {
bool QueuesFreeze(const v1::ModerationRecord& r) {
  return r.Action == kActionFreeze && r.Status == kRecordActive && r.ExpiresAtUnix > 0;
}
}  // namespace

core::Status Keeper::indexRecord(chain::Context& ctx, const v1::ModerationRecord& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Set(PairKey(kRecordsByStatusPrefix, r.Status, r.IntentId), kIndexValue));
  if (QueuesFreeze(r)) {
    RETURN_IF_ERROR(st.Set(TimeKey(kFreezeQueuePrefix, r.ExpiresAtUnix, r.IntentId), kIndexValue));
  }
  return {};
}

core::Status Keeper::unindexRecord(chain::Context& ctx, const v1::ModerationRecord& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Delete(PairKey(kRecordsByStatusPrefix, r.Status, r.IntentId)));
  if (QueuesFreeze(r)) RETURN_IF_ERROR(st.Delete(TimeKey(kFreezeQueuePrefix, r.ExpiresAtUnix, r.IntentId)));
  return {};
}

core::Result<std::optional<v1::BlacklistEntry>> Keeper::GetBlacklistEntry(
    chain::Context& ctx, std::string_view intent_id) const {
  auto st = store(ctx);
  return ReadRecord<v1::BlacklistEntry>(st, TextKey(kBlacklistPrefix, intent_id));
}

core::Status Keeper::SetBlacklistEntry(chain::Context& ctx, const v1::BlacklistEntry& e) const {
  auto st = store(ctx);
  return WriteRecord(st, TextKey(kBlacklistPrefix, e.IntentId), e);
}

core::Status Keeper::DeleteBlacklistEntry(chain::Context& ctx, std::string_view intent_id) const {
  auto st = store(ctx);
  return st.Delete(TextKey(kBlacklistPrefix, intent_id));
}

core::Result<std::optional<v1::Report>> Keeper::GetReport(chain::Context& ctx,
                                                          std::string_view report_id) const {
  auto st = store(ctx);
  return ReadRecord<v1::Report>(st, TextKey(kReportPrefix, report_id));
}

core::Status Keeper::SetReport(chain::Context& ctx, const v1::Report& report) const {
  ASSIGN_OR_RETURN(core::Bytes value, report.Marshal());
  ASSIGN_OR_RETURN(auto old, GetReport(ctx, report.ReportId));
  if (old) RETURN_IF_ERROR(unindexReport(ctx, *old));
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Set(TextKey(kReportPrefix, report.ReportId), value));
  return indexReport(ctx, report);
}

core::Status Keeper::DeleteReport(chain::Context& ctx, std::string_view report_id) const {
  ASSIGN_OR_RETURN(auto old, GetReport(ctx, report_id));
  if (!old) return {};
  RETURN_IF_ERROR(unindexReport(ctx, *old));
  auto st = store(ctx);
  // The payload queue entry stays; the sweep drops entries whose report is gone.
  return st.Delete(TextKey(kReportPrefix, report_id));
}

core::Status Keeper::indexReport(chain::Context& ctx, const v1::Report& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Set(PairKey(kReportsByIntentPrefix, r.IntentId, r.ReportId), kIndexValue));
  RETURN_IF_ERROR(st.Set(PairKey(kReportsByReporterPrefix, r.Reporter, r.ReportId), kIndexValue));
  return st.Set(PairKey(kReportsByStatusPrefix, r.Status, r.ReportId), kIndexValue);
}

core::Status Keeper::unindexReport(chain::Context& ctx, const v1::Report& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Delete(PairKey(kReportsByIntentPrefix, r.IntentId, r.ReportId)));
  RETURN_IF_ERROR(st.Delete(PairKey(kReportsByReporterPrefix, r.Reporter, r.ReportId)));
  return st.Delete(PairKey(kReportsByStatusPrefix, r.Status, r.ReportId));
}

core::Status Keeper::iterateReportIDs(chain::Context& ctx, core::ByteView prefix,
                                      const std::function<bool(const v1::Report&)>& visit) const {
  auto st = store(ctx);
  // The ids first, so that the walk is closed before the visitor reads or writes.
  std::vector<std::string> ids;
  {
    ASSIGN_OR_RETURN(auto it, st.PrefixAscending(prefix));
    for (; it->Valid(); it->Next()) ids.emplace_back(KeyTail(it->Key(), prefix.size()));
    RETURN_IF_ERROR(it->Close());
  }
  for (const std::string& id : ids) {
    ASSIGN_OR_RETURN(auto report, GetReport(ctx, id));
    if (report && visit(*report)) break;
  }
  return {};
}

// The lists read every matching entry and keep the newest `limit`: a cut in key order before
// the sort would answer the first entries by id or intent text, not the newest.
core::Result<std::vector<v1::ModerationRecord>> Keeper::ListRecords(chain::Context& ctx,
                                                                    std::string_view status,
                                                                    int limit) const {
  limit = ClampLimit(limit);
  auto st = store(ctx);
  std::vector<v1::ModerationRecord> out;
  if (status.empty()) {
    ASSIGN_OR_RETURN(out, WalkAll<v1::ModerationRecord>(st, SingleKey(kRecordPrefix)));
  } else {
    const core::Bytes prefix = PairKey(kRecordsByStatusPrefix, status, "");
    std::vector<std::string> ids;
    {
      ASSIGN_OR_RETURN(auto it, st.PrefixAscending(prefix));
      for (; it->Valid(); it->Next()) ids.emplace_back(KeyTail(it->Key(), prefix.size()));
      RETURN_IF_ERROR(it->Close());
    }
    for (const std::string& id : ids) {
      ASSIGN_OR_RETURN(auto record, GetRecord(ctx, id));
      // A stale index entry is passed over by the status check.
      if (record && record->Status == status) out.push_back(std::move(*record));
    }
  }
  KeepNewest(out, limit);
  return out;
}

core::Result<std::vector<v1::Report>> Keeper::ListReports(chain::Context& ctx,
                                                          std::string_view status,
                                                          int limit) const {
  limit = ClampLimit(limit);
  std::vector<v1::Report> out;
  if (status.empty()) {
    auto st = store(ctx);
    ASSIGN_OR_RETURN(out, WalkAll<v1::Report>(st, SingleKey(kReportPrefix)));
  } else {
    RETURN_IF_ERROR(iterateReportIDs(ctx, PairKey(kReportsByStatusPrefix, status, ""),
                                     [&](const v1::Report& r) {
                                       out.push_back(r);
                                       return false;
                                     }));
  }
  KeepNewest(out, limit);
  return out;
}

core::Result<std::vector<v1::Report>> Keeper::ReportsByIntent(chain::Context& ctx,
                                                              std::string_view intent_id,
                                                              int limit) const {
  std::vector<v1::Report> out;
  RETURN_IF_ERROR(iterateReportIDs(ctx, PairKey(kReportsByIntentPrefix, intent_id, ""),
                                   [&](const v1::Report& r) {
                                     out.push_back(r);
                                     return false;
                                   }));
  KeepNewest(out, limit);
  return out;
}

core::Result<std::vector<v1::Report>> Keeper::ReportsByReporter(chain::Context& ctx,
                                                                std::string_view reporter,
                                                                int limit) const {
  std::vector<v1::Report> out;
  RETURN_IF_ERROR(iterateReportIDs(ctx, PairKey(kReportsByReporterPrefix, reporter, ""),
                                   [&](const v1::Report& r) {
                                     out.push_back(r);
                                     return false;
                                   }));
  KeepNewest(out, limit);
  return out;
}

core::Result<std::vector<v1::BlacklistEntry>> Keeper::ListBlacklist(chain::Context& ctx,
                                                                    int limit) const {
  limit = ClampLimit(limit);
  auto st = store(ctx);
  std::vector<v1::BlacklistEntry> out;
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(SingleKey(kBlacklistPrefix)));
  for (; it->Valid() && out.size() < static_cast<size_t>(limit); it->Next()) {
    v1::BlacklistEntry e;
    if (!proto::UnmarshalFresh(e, it->Value())) continue;
    out.push_back(std::move(e));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

core::Result<bool> Keeper::ModerationIndexesReady(chain::Context& ctx) const {
  auto st = store(ctx);
  return st.Has(SingleKey(kIndexesReadyKey));
}

core::Result<uint64_t> Keeper::RebuildModerationIndexes(chain::Context& ctx) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto reports, WalkAll<v1::Report>(st, SingleKey(kReportPrefix)));
  for (const auto& r : reports) RETURN_IF_ERROR(indexReport(ctx, r));
  ASSIGN_OR_RETURN(auto records, WalkAll<v1::ModerationRecord>(st, SingleKey(kRecordPrefix)));
  for (const auto& r : records) RETURN_IF_ERROR(indexRecord(ctx, r));
  return static_cast<uint64_t>(reports.size() + records.size());
}

core::Status Keeper::EnsureModerationIndexes(chain::Context& ctx) const {
  ASSIGN_OR_RETURN(bool ready, ModerationIndexesReady(ctx));
  if (ready) return {};
  ASSIGN_OR_RETURN(uint64_t indexed, RebuildModerationIndexes(ctx));
  (void)indexed;
  auto st = store(ctx);
  return st.Set(SingleKey(kIndexesReadyKey), kIndexValue);
}

}  // namespace zelk::ostrel
