// The keeper's records, their secondary indexes and lists.
#include <algorithm>

#include "platform/chain/context.h"
#include "platform/chain/store/prefix_end.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/params.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel {
namespace {

// Stores moderation records, reports, blacklist entries and params as marshalled values, and keeps
// index keys that lead back to the records and reports. Writing a record or report loads the
// stored version, deletes the index keys derived from it, writes the new value and adds the new
// keys. The lists walk a time-ordered index through WalkNewest, load each id and check it again
// before returning it. Deriving the same keys when adding and removing is what holds this
// together, and EnsureModerationIndexes builds the indexes for data that has none yet.
const chain::StoreKey kStore{std::string(kStoreName)};
// Everything an index entry says is in its key; the value is a marker that the lists do not read.
const core::Bytes kIndexValue{0x01};

// A store failure is an error, while a missing key and bytes that do not decode both come back as
// an empty optional. Callers cannot tell those last two apart.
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

// Zero or a negative limit means the default, not unlimited as it does in WalkNewest, so clamped
// lists are always bounded.
int ClampLimit(int limit) {
  if (limit < 1) return kDefaultListLimit;
  return std::min(limit, kMaxListLimit);
}

// Every decodable value under `prefix`, in key order.
template <typename T>
core::Result<std::vector<T>> WalkAll(chain::KVStore& st, core::ByteView prefix) {
  std::vector<T> out;
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(prefix));
  for (; it->Valid(); it->Next()) {
    T record;
    // An undecodable value is skipped instead of failing the walk, so one bad row does not stop an
    // index rebuild.
    if (!proto::UnmarshalFresh(record, it->Value())) continue;
    out.push_back(std::move(record));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

// Walks the rows under `prefix` (each key: the prefix, an ordered time, an id) newest first,
// equal times in ascending id, handing each id to `take` (true when it joined the answer),
// until `limit` ids were taken (limit 0 or less: to the end). The walk gathers whole time
// groups under an open iterator and closes it before `take` reads the store; the next walk
// resumes below the last row gathered. The cost is the rows answered, not the rows stored.
using TakeID = std::function<core::Result<bool>(std::string_view id)>;
// Example with limit 2 and rows, newest first, 5/a, 3/c, 3/b, 1/d: the walk gathers 5/a and 3/c,
// goes on to 3/b because it shares the time of 3/c, and stops at 1/d. Reading the group for time 3
// backwards then answers a and b. Stopping at exactly two rows would have answered a and c.
core::Status WalkNewest(chain::KVStore& st, const core::Bytes& prefix, int limit,
                        const TakeID& take) {
  // Without a limit the row count never reaches this bound, so a single walk gathers everything.
  const size_t want = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  const size_t time_at = prefix.size();
  std::optional<core::Bytes> end = chain::PrefixEnd(prefix);
  size_t taken = 0;
  // A second round is needed only when `take` turned down some ids, leaving fewer than wanted.
  while (taken < want) {
    std::vector<core::Bytes> rows;
    bool exhausted = true;
    {
      ASSIGN_OR_RETURN(auto it, st.Descending(prefix, end ? std::optional<core::ByteView>(*end)
                                                          : std::nullopt));
      for (; it->Valid(); it->Next()) {
        core::ByteView key = it->Key();
        // The key is too short to hold the 8-byte time, and the comparisons below would read past
        // its end.
        if (key.size() < time_at + 8) continue;
        // Having enough rows is not sufficient to stop; the time must change too. Each walk
        // therefore ends between time groups, and no group is split across two walks.
        if (!rows.empty() && rows.size() >= want - taken &&
            !std::equal(key.begin() + time_at, key.begin() + time_at + 8,
                        rows.back().begin() + time_at)) {
          exhausted = false;
          break;
        }
        // The key is copied because the rows are used after the iterator is closed.
        rows.emplace_back(key.begin(), key.end());
      }
      RETURN_IF_ERROR(it->Close());
    }
    // The rows came newest first and, within one time, in descending id: each group is taken
    // from its last row back to its first.
    for (size_t i = 0; i < rows.size();) {
      size_t j = i + 1;
      while (j < rows.size() && std::equal(rows[j].begin() + time_at,
                                           rows[j].begin() + time_at + 8,
                                           rows[i].begin() + time_at)) {
        ++j;
      }
      for (size_t m = j; m > i; --m) {
        ASSIGN_OR_RETURN(bool joined, take(KeyTail(rows[m - 1], time_at + 8)));
        // An id that `take` rejects does not count towards the limit, so stale entries do not
        // shorten the answer while older rows remain.
        if (joined && ++taken >= want) return {};
      }
      i = j;
    }
    if (exhausted || rows.empty()) break;
    // The last row is the lowest key gathered. As the new upper end it keeps the next walk from
    // returning any of these rows again.
    end = rows.back();
  }
  return {};
}

}  // namespace

chain::GasKVStore Keeper::store(chain::Context& ctx) const { return ctx.KVStore(kStore); }

core::Result<v1::Params> Keeper::GetParams(chain::Context& ctx) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto p, ReadRecord<v1::Params>(st, SingleKey(kParamsKey)));
  // Params that were never stored, or that do not decode, read as the defaults.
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
  // Marshalling comes first so that a record that cannot be encoded leaves the stored one and its
  // index keys untouched.
  ASSIGN_OR_RETURN(core::Bytes value, record.Marshal());
  ASSIGN_OR_RETURN(auto old, GetRecord(ctx, record.IntentId));
  // The old keys can be derived only from the old record, so it must be read before it is
  // overwritten. When a record goes from active to blocked, skipping this would leave its entry
  // under active behind.
  if (old) RETURN_IF_ERROR(unindexRecord(ctx, *old));
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Set(TextKey(kRecordPrefix, record.IntentId), value));
  return indexRecord(ctx, record);
}

namespace {
// Decides whether a record has a freeze queue entry. Indexing asks it about the new record and
// unindexing about the old one, so a freeze that turns into a block or a restore loses its queue
// entry.
bool QueuesFreeze(const v1::ModerationRecord& r) {
  return r.Action == kActionFreeze && r.Status == kRecordActive && r.ExpiresAtUnix > 0;
}
}  // namespace

// Setting a key that is already there changes nothing, so indexing the same record twice is
// harmless; the rebuild relies on that.
core::Status Keeper::indexRecord(chain::Context& ctx, const v1::ModerationRecord& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Set(PairKey(kRecordsByStatusPrefix, r.Status, r.IntentId), kIndexValue));
  RETURN_IF_ERROR(
      st.Set(OrderedTimeKey(kRecordsByTimePrefix, r.CreatedAtUnix, r.IntentId), kIndexValue));
  RETURN_IF_ERROR(st.Set(
      PairTimeKey(kRecordsByStatusTimePrefix, r.Status, r.CreatedAtUnix, r.IntentId), kIndexValue));
  if (QueuesFreeze(r)) {
    RETURN_IF_ERROR(st.Set(TimeKey(kFreezeQueuePrefix, r.ExpiresAtUnix, r.IntentId), kIndexValue));
  }
  return {};
}

// Mirrors indexRecord key for key, and an index added to one must be added to the other. Pass the
// record as it was stored, not the changed one, or the derived keys will not match.
core::Status Keeper::unindexRecord(chain::Context& ctx, const v1::ModerationRecord& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Delete(PairKey(kRecordsByStatusPrefix, r.Status, r.IntentId)));
  RETURN_IF_ERROR(st.Delete(OrderedTimeKey(kRecordsByTimePrefix, r.CreatedAtUnix, r.IntentId)));
  RETURN_IF_ERROR(
      st.Delete(PairTimeKey(kRecordsByStatusTimePrefix, r.Status, r.CreatedAtUnix, r.IntentId)));
  if (QueuesFreeze(r)) RETURN_IF_ERROR(st.Delete(TimeKey(kFreezeQueuePrefix, r.ExpiresAtUnix, r.IntentId)));
  return {};
}

core::Result<std::optional<v1::BlacklistEntry>> Keeper::GetBlacklistEntry(
    chain::Context& ctx, std::string_view intent_id) const {
  auto st = store(ctx);
  return ReadRecord<v1::BlacklistEntry>(st, TextKey(kBlacklistPrefix, intent_id));
}

// Blacklist entries have no secondary index, so a plain overwrite is enough here and a plain
// delete in DeleteBlacklistEntry.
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

// Replaces index keys the same way as SetRecord. The payload expiry queue is not touched, so
// ExpireReportPayloads can store a cleared report without queueing it again.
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
  // Deleting a report that is not there succeeds without a write.
  if (!old) return {};
  // The index keys are built from the loaded report, and they go before the report does.
  RETURN_IF_ERROR(unindexReport(ctx, *old));
  auto st = store(ctx);
  // The payload queue entry stays; the sweep drops entries whose report is gone.
  return st.Delete(TextKey(kReportPrefix, report_id));
}

core::Status Keeper::indexReport(chain::Context& ctx, const v1::Report& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Set(PairKey(kReportsByIntentPrefix, r.IntentId, r.ReportId), kIndexValue));
  RETURN_IF_ERROR(st.Set(PairKey(kReportsByReporterPrefix, r.Reporter, r.ReportId), kIndexValue));
  RETURN_IF_ERROR(st.Set(PairKey(kReportsByStatusPrefix, r.Status, r.ReportId), kIndexValue));
  for (const core::Bytes& key : reportTimeKeys(r)) RETURN_IF_ERROR(st.Set(key, kIndexValue));
  return {};
}

// The one list of time-ordered keys that both indexReport and unindexReport loop over, so the two
// cannot drift apart. A pending report yields six keys and any other status four; when a pending
// report is upheld, the old version removes six and the new one adds four.
std::vector<core::Bytes> Keeper::reportTimeKeys(const v1::Report& r) {
  const int64_t t = r.CreatedAtUnix;
  std::vector<core::Bytes> keys{
      OrderedTimeKey(kReportsByTimePrefix, t, r.ReportId),
      PairTimeKey(kReportsByStatusTimePrefix, r.Status, t, r.ReportId),
      PairTimeKey(kReportsByIntentTimePrefix, r.IntentId, t, r.ReportId),
      PairTimeKey(kReportsByReporterTimePrefix, r.Reporter, t, r.ReportId)};
  // These two indexes hold pending reports only, so finding open reports does not mean walking all
  // the settled ones.
  if (r.Status == kReportPending) {
    keys.push_back(PairTimeKey(kPendingByReporterPrefix, r.Reporter, t, r.ReportId));
    keys.push_back(PairTimeKey(kPendingByIntentPrefix, r.IntentId, t, r.ReportId));
  }
  return keys;
}

core::Status Keeper::unindexReport(chain::Context& ctx, const v1::Report& r) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(st.Delete(PairKey(kReportsByIntentPrefix, r.IntentId, r.ReportId)));
  RETURN_IF_ERROR(st.Delete(PairKey(kReportsByReporterPrefix, r.Reporter, r.ReportId)));
  RETURN_IF_ERROR(st.Delete(PairKey(kReportsByStatusPrefix, r.Status, r.ReportId)));
  for (const core::Bytes& key : reportTimeKeys(r)) RETURN_IF_ERROR(st.Delete(key));
  return {};
}

// The lists walk a time-ordered index backwards: newest first, equal times in ascending id (the
// order of the records' own keys), and stop once `limit` entries are answered. An index entry
// whose record is gone or no longer matches (a stale entry) is passed over.
core::Result<std::vector<v1::ModerationRecord>> Keeper::ListRecords(chain::Context& ctx,
                                                                    std::string_view status,
                                                                    int limit) const {
  limit = ClampLimit(limit);
  auto st = store(ctx);
  std::vector<v1::ModerationRecord> out;
  // The empty last part leaves a key that ends after the status, which serves as the prefix for
  // every time and id under it.
  const core::Bytes prefix = status.empty() ? SingleKey(kRecordsByTimePrefix)
                                            : PairKey(kRecordsByStatusTimePrefix, status, "");
  RETURN_IF_ERROR(WalkNewest(st, prefix, limit, [&](std::string_view id) -> core::Result<bool> {
    ASSIGN_OR_RETURN(auto record, GetRecord(ctx, id));
    if (!record || (!status.empty() && record->Status != status)) return false;
    out.push_back(std::move(*record));
    return true;
  }));
  return out;
}

// Shared by the report lists: the prefix chooses the index, and `keep` repeats the same condition
// on the loaded report so that a stale entry is not answered. A limit of 0 or less returns every
// match.
core::Result<std::vector<v1::Report>> Keeper::newestReports(chain::Context& ctx,
                                                            const core::Bytes& prefix, int limit,
                                                            const ReportFilter& keep) const {
  auto st = store(ctx);
  std::vector<v1::Report> out;
  RETURN_IF_ERROR(WalkNewest(st, prefix, limit, [&](std::string_view id) -> core::Result<bool> {
    ASSIGN_OR_RETURN(auto report, GetReport(ctx, id));
    if (!report || !keep(*report)) return false;
    out.push_back(std::move(*report));
    return true;
  }));
  return out;
}

core::Result<std::vector<v1::Report>> Keeper::ListReports(chain::Context& ctx,
                                                          std::string_view status,
                                                          int limit) const {
  if (status.empty()) {
    return newestReports(ctx, SingleKey(kReportsByTimePrefix), ClampLimit(limit),
                         [](const v1::Report&) { return true; });
  }
  return newestReports(ctx, PairKey(kReportsByStatusTimePrefix, status, ""), ClampLimit(limit),
                       [&](const v1::Report& r) { return r.Status == status; });
}

// The limit is passed on unclamped, unlike in ListReports, so 0 returns all of the intent's
// reports. ReportsByReporter does the same.
core::Result<std::vector<v1::Report>> Keeper::ReportsByIntent(chain::Context& ctx,
                                                              std::string_view intent_id,
                                                              int limit) const {
  return newestReports(ctx, PairKey(kReportsByIntentTimePrefix, intent_id, ""), limit,
                       [&](const v1::Report& r) { return r.IntentId == intent_id; });
}

core::Result<std::vector<v1::Report>> Keeper::ReportsByReporter(chain::Context& ctx,
                                                                std::string_view reporter,
                                                                int limit) const {
  return newestReports(ctx, PairKey(kReportsByReporterTimePrefix, reporter, ""), limit,
                       [&](const v1::Report& r) { return r.Reporter == reporter; });
}

// `by_intent` switches both the index walked and the field compared, and the two must agree. The
// limit of 0 makes the answer complete, as anything that sums or settles pending reports needs.
core::Result<std::vector<v1::Report>> Keeper::pendingReports(chain::Context& ctx, bool by_intent,
                                                             std::string_view who) const {
  return newestReports(
      ctx, PairKey(by_intent ? kPendingByIntentPrefix : kPendingByReporterPrefix, who, ""), 0,
      [&](const v1::Report& r) {
        return r.Status == kReportPending && (by_intent ? r.IntentId : r.Reporter) == who;
      });
}

// Entries come in key order, not newest first, because the walk is over the entries themselves.
// Undecodable ones are skipped without using up the limit.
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
  // Only the presence of the key matters; its value is not read.
  return st.Has(SingleKey(kIndexesReadyKey));
}

// Only adds keys and removes none; the lists pass over any stale entry that was there before.
// WalkAll has closed its iterator by the time indexing starts to write. The result counts reports
// and records, not keys: 3 reports and 2 records give 5.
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
  // The flag is written last, so a rebuild that fails midway leaves it unset and the next call
  // starts over. Once it is set, later calls return early and SetRecord, SetReport and
  // DeleteReport keep the indexes current.
  return st.Set(SingleKey(kIndexesReadyKey), kIndexValue);
}

}  // namespace zelk::ostrel
