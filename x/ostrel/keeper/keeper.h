// The moderation keeper: the module's state machine over its key-value store (layout in
// x/ostrel/types/store_keys.h), the storage keeper's moderation bridge, the multisig wallet
// lookup and the bank.
//
// A Keeper is a small value of pointers to services that must outlive it; copies share them.
// Every operation takes the block context first and works in that context's store, so what a
// failed message wrote is discarded by the framework. Single reads treat an absent record and
// one that does not decode alike (not found); walks pass undecodable values over. The only
// errors of the accessors are the store's own (out of gas).
//
// Intent ids. Moderation state is keyed by an intent id's canonical text, the 64 lower-case
// hexadecimal digits of its 32 bytes (the form the storage keeper writes): the actions, reports
// and settlements turn a request's valid id into that form first, so two letter cases of one
// id reach one record, one blacklist entry, one queue entry and one set of reports. Text that
// is no intent id is kept as sent (it names no intent, so nothing is stored for it).
//
// Refusals are registered errors of codespace "ostrel" (errors.h), bare or behind a detail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/bank_keeper.h"
#include "platform/chain/store/gas_kv_store.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/types/expected_keepers.h"

namespace zelk::chain {
class Context;
}

namespace zelk::ostrel {

namespace v1 = ::zelk::moderation::v1;

inline constexpr std::string_view kStoreName = "ostrel";
// Lists clamp their limit to 1..kMaxListLimit, kDefaultListLimit when 0 or less.
inline constexpr int kDefaultListLimit = 200;
inline constexpr int kMaxListLimit = 1000;
// Start-of-block batches.
inline constexpr int kFreezeExpiryBatch = 200;
inline constexpr int kPayloadExpiryBatch = 200;
inline constexpr int64_t kDefaultPayloadTtl = 2592000;
inline constexpr size_t kMinReasonBytes = 29;
inline constexpr uint32_t kDefaultReasonLimit = 4096;
inline constexpr size_t kMaxEnvelopes = 16;

struct KeeperServices {
  StorageKeeper* storage = nullptr;
  chain::BankKeeper* bank = nullptr;
  MultisigKeeper* multisig = nullptr;
  // The governance authority's account address text.
  std::string authority;
  // The coin denomination of report stake.
  std::string denom;
};

// The 32 bytes of a 64-digit hexadecimal intent id of either case, or nothing.
std::optional<IntentId> parseModerationIntentID(std::string_view text);
// The canonical text of an intent id (lower case), or the text as given when it is none.
std::string canonicalIntentID(std::string_view text);
// "mod_" and the first 8 bytes, in lower-case hex, of SHA-256("action|intent|seconds|height").
std::string recordID(std::string_view action, std::string_view intent_id, int64_t seconds,
                     int64_t height);
// The access reason that lifts a hold back to a baseline name; 1400 "unrecognized
// pre_access_reason %q" for a name that is none.
core::Result<uint8_t> baselineWriteReason(std::string_view baseline);

class Keeper {
 public:
  Keeper() = default;
  explicit Keeper(KeeperServices services) : s_(std::move(services)) {}

  const std::string& Authority() const { return s_.authority; }
  const KeeperServices& Services() const { return s_; }

  // --- store (store.cc) ---
  chain::GasKVStore store(chain::Context& ctx) const;
  // The stored parameters, or the defaults when none are stored or they do not decode.
  core::Result<v1::Params> GetParams(chain::Context& ctx) const;
  core::Status SetParams(chain::Context& ctx, const v1::Params& params) const;
  core::Result<std::optional<v1::ModerationRecord>> GetRecord(chain::Context& ctx,
                                                              std::string_view intent_id) const;
  // Writes the record under its intent id and moves its index entries.
  core::Status SetRecord(chain::Context& ctx, const v1::ModerationRecord& record) const;
  core::Result<std::optional<v1::BlacklistEntry>> GetBlacklistEntry(
      chain::Context& ctx, std::string_view intent_id) const;
  core::Status SetBlacklistEntry(chain::Context& ctx, const v1::BlacklistEntry& entry) const;
  core::Status DeleteBlacklistEntry(chain::Context& ctx, std::string_view intent_id) const;
  core::Result<std::optional<v1::Report>> GetReport(chain::Context& ctx,
                                                    std::string_view report_id) const;
  core::Status SetReport(chain::Context& ctx, const v1::Report& report) const;
  core::Status DeleteReport(chain::Context& ctx, std::string_view report_id) const;

  // Lists, newest first by created_at_unix: the newest `limit` matching entries (limit
  // clamped to 1..1000, 200 when 0 or less). An empty status selects all.
  core::Result<std::vector<v1::ModerationRecord>> ListRecords(chain::Context& ctx,
                                                              std::string_view status,
                                                              int limit) const;
  core::Result<std::vector<v1::Report>> ListReports(chain::Context& ctx, std::string_view status,
                                                    int limit) const;
  // One intent's or one reporter's reports, newest first; a limit of 0 or less means all.
  core::Result<std::vector<v1::Report>> ReportsByIntent(chain::Context& ctx,
                                                        std::string_view intent_id,
                                                        int limit) const;
  core::Result<std::vector<v1::Report>> ReportsByReporter(chain::Context& ctx,
                                                          std::string_view reporter,
                                                          int limit) const;
  // Blacklist entries in key order (by intent id), limit clamped as above.
  core::Result<std::vector<v1::BlacklistEntry>> ListBlacklist(chain::Context& ctx,
                                                              int limit) const;

  core::Result<bool> ModerationIndexesReady(chain::Context& ctx) const;
  // Writes the index entries of every stored report and record; the count indexed.
  core::Result<uint64_t> RebuildModerationIndexes(chain::Context& ctx) const;
  core::Status EnsureModerationIndexes(chain::Context& ctx) const;

  // --- intent lookup (intent_lookup.cc) ---
  // The storage intent of an intent id text; found false without error for text that is no
  // intent id.
  core::Result<std::pair<StorageIntent, bool>> storageIntent(chain::Context& ctx,
                                                             std::string_view intent_id) const;

  // --- actions (actions.cc) ---
  core::Result<v1::ModerationRecord> Freeze(chain::Context& ctx, std::string_view op,
                                            std::string_view intent_id,
                                            std::string_view reason_hash,
                                            int64_t expires_at_unix) const;
  core::Result<v1::ModerationRecord> Block(chain::Context& ctx, std::string_view committee,
                                           std::string_view intent_id,
                                           std::string_view reason_hash) const;
  core::Result<v1::ModerationRecord> Delete(chain::Context& ctx, std::string_view committee,
                                            std::string_view intent_id,
                                            std::string_view reason_hash) const;
  core::Result<v1::ModerationRecord> Restore(chain::Context& ctx, std::string_view committee,
                                             std::string_view intent_id,
                                             std::string_view reason_hash,
                                             bool refund_stake) const;
  // The intent's distinct shard hashes (64 lower-case hex digits each), ascending.
  core::Result<std::vector<std::string>> collectShards(chain::Context& ctx,
                                                       std::string_view intent_id) const;
  core::Result<std::string> recordedBaseline(chain::Context& ctx,
                                             std::string_view intent_id) const;
  core::Result<std::string> baselineReason(chain::Context& ctx, std::string_view intent_id,
                                           uint8_t current) const;

  // --- freeze expiry (freeze_expiry.cc) ---
  // Ends at most 200 due freezes; logs and retries failures at the next block. The number of
  // due freezes taken.
  core::Result<int> ExpireFreezes(chain::Context& ctx) const;

  // --- reports (reports.cc) ---
  core::Result<v1::Report> Report(chain::Context& ctx, std::string_view reporter,
                                  std::string_view intent_id, core::ByteView encrypted_reason,
                                  std::span<const v1::ReportKeyEnvelope> envelopes) const;
  core::Result<v1::Report> WithdrawReport(chain::Context& ctx, std::string_view reporter,
                                          std::string_view report_id) const;
  core::Result<uint32_t> ResolveReports(chain::Context& ctx, std::string_view committee,
                                        std::string_view intent_id, bool uphold,
                                        bool refund_stake) const;
  // Settles every pending report on the intent; on an error the count settled before it.
  struct Settled {
    uint32_t count = 0;
    core::Status status;
  };
  Settled settleReports(chain::Context& ctx, std::string_view intent_id, bool uphold,
                        bool refund_stake) const;
  core::Status validateEnvelopes(chain::Context& ctx,
                                 std::span<const v1::ReportKeyEnvelope> envelopes) const;
  core::Result<bool> hasPendingReport(chain::Context& ctx, std::string_view reporter,
                                      std::string_view intent_id) const;
  core::Result<std::vector<v1::Report>> pendingByReporter(chain::Context& ctx,
                                                          std::string_view reporter) const;
  core::Result<std::string> nextReportID(chain::Context& ctx, std::string_view reporter,
                                         std::string_view intent_id) const;

  // --- report stake and payload expiry (stake.cc) ---
  // The reporter's deposit (unset amounts made zero) and found; without a record, available 0
  // and locked the stake of the reporter's pending reports.
  core::Result<std::pair<v1::ReportDeposit, bool>> GetDeposit(chain::Context& ctx,
                                                               std::string_view reporter) const;
  core::Status SetDeposit(chain::Context& ctx, v1::ReportDeposit deposit) const;
  core::Result<v1::ReportDeposit> DepositReportStake(chain::Context& ctx,
                                                     std::string_view reporter,
                                                     const proto::BigIntField& amount) const;
  core::Result<v1::ReportDeposit> WithdrawReportStake(chain::Context& ctx,
                                                      std::string_view reporter,
                                                      const proto::BigIntField& amount) const;
  core::Result<core::BigInt> pendingLockedByReporter(chain::Context& ctx,
                                                     std::string_view reporter) const;
  core::Status lockStake(chain::Context& ctx, std::string_view reporter,
                         const core::BigInt& amount) const;
  core::Status settleStake(chain::Context& ctx, const v1::Report& report, bool refund) const;
  core::Status stagePayloadExpiry(chain::Context& ctx, const v1::Report& report) const;
  // Clears the payloads due at `now`, at most `limit` (200 when below 1); the entries taken.
  core::Result<int> ExpireReportPayloads(chain::Context& ctx, int64_t now, int limit) const;

  // --- parameters and genesis (genesis.cc) ---
  // Validate, then the committee's wallet and the separation of operators from it.
  core::Status validateParams(chain::Context& ctx, const v1::Params& params) const;
  core::Status InitGenesis(chain::Context& ctx, const v1::GenesisState& state) const;
  core::Result<v1::GenesisState> ExportGenesis(chain::Context& ctx) const;

 private:
  // --- what freeze, block and delete share (actions.cc) ---
  // What a new hold records of the intent, read before the storage bridge changes it.
  struct HoldPlan {
    std::vector<std::string> shards;
    std::string baseline;
  };
  // The shared start of Block and Delete: the request, the committee and the intent.
  struct CommitteeAction {
    v1::Params params;
    StorageIntent intent;
    std::string intent_id;
  };
  // The intent of a request, or 1401 behind the id text.
  core::Result<StorageIntent> FindIntent(chain::Context& ctx, std::string_view intent_id) const;
  core::Result<HoldPlan> PlanHold(chain::Context& ctx, std::string_view intent_id,
                                  uint8_t current) const;
  // The record of a new freeze, block or deletion (the freeze adds its end and review
  // deadline), stored with its blacklist entry.
  core::Result<v1::ModerationRecord> StoreHold(chain::Context& ctx, std::string_view action,
                                               std::string_view status,
                                               std::string_view intent_id,
                                               std::string_view actor,
                                               std::string_view reason_hash, HoldPlan plan,
                                               int64_t expires_at,
                                               int64_t review_deadline) const;
  // "intent_id and reason_hash are required" (1400), the committee's check, then the intent.
  core::Result<CommitteeAction> StartCommitteeAction(chain::Context& ctx,
                                                     std::string_view committee,
                                                     std::string_view intent_text,
                                                     std::string_view reason_hash) const;

  core::Status indexRecord(chain::Context& ctx, const v1::ModerationRecord& record) const;
  core::Status unindexRecord(chain::Context& ctx, const v1::ModerationRecord& record) const;
  core::Status indexReport(chain::Context& ctx, const v1::Report& report) const;
  core::Status unindexReport(chain::Context& ctx, const v1::Report& report) const;
  using ReportFilter = std::function<bool(const v1::Report&)>;
  // The reports of a time-ordered report index (store_keys.h), newest first, that pass `keep`;
  // at most `limit` (0 or less: all).
  core::Result<std::vector<v1::Report>> newestReports(chain::Context& ctx,
                                                      const core::Bytes& prefix, int limit,
                                                      const ReportFilter& keep) const;
  // The pending reports of an intent (by_intent) or of a reporter, newest first.
  core::Result<std::vector<v1::Report>> pendingReports(chain::Context& ctx, bool by_intent,
                                                       std::string_view who) const;
  // The time-ordered index keys of a report.
  static std::vector<core::Bytes> reportTimeKeys(const v1::Report& report);
  core::Status refundStake(chain::Context& ctx, const v1::Report& report) const;
  core::Status burnStake(chain::Context& ctx, const v1::Report& report) const;
  // Steps 5.1 to 5.7 of one due freeze; the log message of the failing step with its error.
  struct ExpiryFailure {
    std::string_view message;
    core::Error error;
  };
  std::optional<ExpiryFailure> expireOne(chain::Context& ctx,
                                         const v1::ModerationRecord& record) const;

  KeeperServices s_;
};

// The lock amount per report: report_stake / max_pending_reports (10 when 0). 1405 when
// reporting is disabled; 1400 when the division leaves a remainder.
core::Result<core::BigInt> reportLockAmount(const v1::Params& params);

}  // namespace zelk::ostrel
