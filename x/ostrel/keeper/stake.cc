// The report stake ledger (one ReportDeposit per reporter), its coins, and the expiry of report
// payloads.
#include "platform/chain/coins.h"
#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/proto/message.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/types/errors.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/params.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel {
namespace {

// Moves report stake between reporters' accounts and the module account, and records each
// reporter's share as Available and Locked. A deposit brings coins in and raises Available;
// lockStake shifts part of it to Locked; settleStake takes a report's stake out of Locked and
// either returns it to Available or burns the coins. A withdrawal pays out the whole of Available
// once no report is pending. Separately, stagePayloadExpiry queues a report under its expiry time,
// and ExpireReportPayloads later sweeps the due entries and clears the payloads.
core::BigInt ValueOr0(const proto::BigIntField& f) {
  return f.has_value() ? *f : core::BigInt(0);
}

bool Positive(const proto::BigIntField& f) { return f.has_value() && f->sign() > 0; }

// Zero becomes an empty coin set rather than a coin of amount 0. An amount that cannot be
// converted to chain::Int comes back as an error, before the callers move any coins.
core::Result<chain::Coins> StakeCoins(std::string_view denom, const core::BigInt& amount) {
  if (amount.is_zero()) return chain::Coins();
  ASSIGN_OR_RETURN(chain::Int v, chain::Int::FromBigInt(amount));
  return chain::Coins::Of(denom, v);
}

// Callers run this before they dereference s_.bank, which may be null.
core::Status NeedBank(const KeeperServices& s) {
  if (s.bank == nullptr) return core::Fail("moderation: the bank is not wired");
  return {};
}

}  // namespace

// The stake one report locks is an equal share of ReportStake. With a stake of 1000 and 10 pending
// reports allowed, each report locks 100.
core::Result<core::BigInt> reportLockAmount(const v1::Params& p) {
  if (!p.ReportStake.has_value() || p.ReportStake->is_zero()) return Refuse(kErrReportingDisabled);
  // Zero selects the default count, so it never reaches the division as a divisor.
  const uint32_t n = p.MaxPendingReports == 0 ? kDefaultReportsPerStake : p.MaxPendingReports;
  // The shares must use up the stake exactly: 1000 over 3 reports leaves a remainder of 1 and is
  // refused, not rounded.
  if (!(*p.ReportStake % core::BigInt(n)).is_zero()) {
    return Refuse(kErrInvalidRequest, "report_stake " + p.ReportStake->str() +
                                          " is not divisible by " + std::to_string(n) +
                                          " reports per stake");
  }
  return *p.ReportStake / core::BigInt(n);
}

core::Result<core::BigInt> Keeper::pendingLockedByReporter(chain::Context& ctx,
                                                           std::string_view reporter) const {
  ASSIGN_OR_RETURN(auto pending, pendingByReporter(ctx, reporter));
  core::BigInt sum = 0;
  // A report with no Stake set counts as zero.
  for (const auto& r : pending) sum += ValueOr0(r.Stake);
  return sum;
}

// The bool tells whether a stored row was decoded. Available and Locked are filled in on both
// paths, which is why callers dereference them without a check.
core::Result<std::pair<v1::ReportDeposit, bool>> Keeper::GetDeposit(
    chain::Context& ctx, std::string_view reporter) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto raw, st.Get(TextKey(kDepositPrefix, reporter)));
  v1::ReportDeposit d;
  if (raw && proto::UnmarshalFresh(d, *raw)) {
    d.Available = ValueOr0(d.Available);
    d.Locked = ValueOr0(d.Locked);
    return std::pair{std::move(d), true};
  }
  // Without a usable row the deposit is worked out, not written: nothing is available, and Locked
  // is the sum of the pending reports' stakes. If a first deposit of 1000 arrives while two
  // reports of 100 are pending, the stored row becomes 1000 available and 200 locked, so settling
  // those reports later finds their stake in Locked.
  v1::ReportDeposit fresh;
  fresh.Reporter = reporter;
  fresh.Available = core::BigInt(0);
  ASSIGN_OR_RETURN(core::BigInt locked, pendingLockedByReporter(ctx, reporter));
  fresh.Locked = std::move(locked);
  return std::pair{std::move(fresh), false};
}

// Unset amounts are stored as explicit zeros, and a marshal failure returns before the store is
// touched.
core::Status Keeper::SetDeposit(chain::Context& ctx, v1::ReportDeposit d) const {
  d.Available = ValueOr0(d.Available);
  d.Locked = ValueOr0(d.Locked);
  ASSIGN_OR_RETURN(core::Bytes value, d.Marshal());
  auto st = store(ctx);
  return st.Set(TextKey(kDepositPrefix, d.Reporter), value);
}

core::Result<v1::ReportDeposit> Keeper::DepositReportStake(
    chain::Context& ctx, std::string_view reporter, const proto::BigIntField& amount) const {
  auto account = encoding::AccountAddressFromBech32(reporter);
  if (!account) return Refuse(kErrInvalidRequest, "invalid reporter");
  if (!Positive(amount)) return Refuse(kErrInvalidRequest, "amount must be positive");
  ASSIGN_OR_RETURN(v1::Params p, GetParams(ctx));
  if (!p.ReportStake.has_value() || p.ReportStake->is_zero()) return Refuse(kErrReportingDisabled);
  // Only whole stakes are taken. With a ReportStake of 1000, a deposit of 2000 passes and 1500 is
  // refused for its remainder of 500.
  if (!(*amount % *p.ReportStake).is_zero()) {
    return Refuse(kErrInvalidRequest, "stake must be a multiple of " + p.ReportStake->str() +
                                          ", got " + amount->str());
  }
  RETURN_IF_ERROR(NeedBank(s_));
  ASSIGN_OR_RETURN(chain::Coins coins, StakeCoins(s_.denom, *amount));
  // Coins move before the ledger is credited, so a failed transfer returns with Available
  // unchanged.
  RETURN_IF_ERROR(s_.bank->SendCoinsFromAccountToModule(ctx, *account, kModuleAccount, coins));
  ASSIGN_OR_RETURN(auto found, GetDeposit(ctx, reporter));
  v1::ReportDeposit d = std::move(found.first);
  d.Available = *d.Available + *amount;
  RETURN_IF_ERROR(SetDeposit(ctx, d));
  ctx.EventManager().Emit(chain::Event{std::string(kEventStakeDeposited), {}}
                              .Add("reporter", std::string(reporter))
                              .Add("amount", amount->str()));
  return d;
}

core::Result<v1::ReportDeposit> Keeper::WithdrawReportStake(
    chain::Context& ctx, std::string_view reporter, const proto::BigIntField& amount) const {
  auto account = encoding::AccountAddressFromBech32(reporter);
  if (!account) return Refuse(kErrInvalidRequest, "invalid reporter");
  if (!Positive(amount)) return Refuse(kErrInvalidRequest, "amount must be positive");
  ASSIGN_OR_RETURN(auto pending, pendingByReporter(ctx, reporter));
  // Pending reports still have a claim on the ledger, so one of them is enough to block the
  // withdrawal.
  if (!pending.empty()) {
    return Refuse(kErrInvalidRequest, std::to_string(pending.size()) +
                                          " pending reports must be resolved before the stake "
                                          "can be redeemed");
  }
  ASSIGN_OR_RETURN(auto found, GetDeposit(ctx, reporter));
  v1::ReportDeposit d = std::move(found.first);
  // Partial withdrawals are refused: with 900 available, only a request for 900 passes. A reporter
  // without a ledger row has 0 available, which no positive amount can equal.
  if (*d.Available != *amount) {
    return Refuse(kErrInvalidRequest, "redeem the whole stake: available " + d.Available->str() +
                                          ", requested " + amount->str());
  }
  RETURN_IF_ERROR(NeedBank(s_));
  ASSIGN_OR_RETURN(chain::Coins coins, StakeCoins(s_.denom, *amount));
  // The ledger is emptied before the payout. If the send then fails, the error is returned with
  // this write already made in ctx, so undoing it is up to the caller.
  d.Available = core::BigInt(0);
  RETURN_IF_ERROR(SetDeposit(ctx, d));
  RETURN_IF_ERROR(s_.bank->SendCoinsFromModuleToAccount(ctx, kModuleAccount, *account, coins));
  ctx.EventManager().Emit(chain::Event{std::string(kEventStakeWithdrawn), {}}
                              .Add("reporter", std::string(reporter))
                              .Add("amount", amount->str()));
  return d;
}

// No coins move here; the amount only changes columns and the sum of the two stays the same.
// Locking 100 out of 1000 leaves 900 available and 100 locked, and an amount equal to Available is
// accepted.
core::Status Keeper::lockStake(chain::Context& ctx, std::string_view reporter,
                               const core::BigInt& amount) const {
  ASSIGN_OR_RETURN(auto found, GetDeposit(ctx, reporter));
  v1::ReportDeposit d = std::move(found.first);
  if (*d.Available < amount) {
    return Refuse(kErrInsufficientStake, "available " + d.Available->str() + ", required " +
                                             amount.str() + "; deposit stake first");
  }
  d.Available = *d.Available - amount;
  d.Locked = *d.Locked + amount;
  return SetDeposit(ctx, d);
}

// Pays the reporter's account directly, bypassing the ledger. settleStake uses it only when the
// reporter has no ledger row to credit.
core::Status Keeper::refundStake(chain::Context& ctx, const v1::Report& report) const {
  ASSIGN_OR_RETURN(chain::AccAddress to, encoding::AccountAddressFromBech32(report.Reporter));
  RETURN_IF_ERROR(NeedBank(s_));
  ASSIGN_OR_RETURN(chain::Coins coins, StakeCoins(s_.denom, ValueOr0(report.Stake)));
  return s_.bank->SendCoinsFromModuleToAccount(ctx, kModuleAccount, to, coins);
}

// Destroys the report's stake out of the module account; lowering Locked is left to settleStake.
core::Status Keeper::burnStake(chain::Context& ctx, const v1::Report& report) const {
  RETURN_IF_ERROR(NeedBank(s_));
  ASSIGN_OR_RETURN(chain::Coins coins, StakeCoins(s_.denom, ValueOr0(report.Stake)));
  return s_.bank->BurnCoins(ctx, kModuleAccount, coins);
}

core::Status Keeper::settleStake(chain::Context& ctx, const v1::Report& report,
                                 bool refund) const {
  ASSIGN_OR_RETURN(auto found, GetDeposit(ctx, report.Reporter));
  // With no stored row there are no ledger columns to adjust, so the coins themselves are paid
  // back or burned.
  if (!found.second) return refund ? refundStake(ctx, report) : burnStake(ctx, report);
  v1::ReportDeposit d = std::move(found.first);
  const core::BigInt stake = ValueOr0(report.Stake);
  // Locked must cover each report being settled. A shortfall means the ledger and the reports
  // disagree, so it is raised as an internal failure instead of a refusal, and nothing is written.
  if (*d.Locked < stake) {
    return core::Fail("stake ledger underflow for " + report.Reporter + ": locked " +
                      d.Locked->str() + ", report " + stake.str());
  }
  d.Locked = *d.Locked - stake;
  // A refund leaves the coins in the module account and only makes them available again; the
  // reporter gets them out through WithdrawReportStake.
  if (refund) d.Available = *d.Available + stake;
  RETURN_IF_ERROR(SetDeposit(ctx, d));
  if (refund) return {};
  return burnStake(ctx, report);
}

core::Status Keeper::stagePayloadExpiry(chain::Context& ctx, const v1::Report& report) const {
  // Zero or a negative time means the payload has no expiry to queue.
  if (report.PayloadExpiresAtUnix <= 0) return {};
  auto st = store(ctx);
  // Time and report id both sit in the key, so the value stays empty.
  return st.Set(TimeKey(kPayloadQueuePrefix, report.PayloadExpiresAtUnix, report.ReportId),
                core::Bytes{});
}

// Works in two passes: due keys are copied while the iterator is open, and the store is changed
// only after it is closed.
core::Result<int> Keeper::ExpireReportPayloads(chain::Context& ctx, int64_t now,
                                               int limit) const {
  if (limit < 1) limit = kPayloadExpiryBatch;
  struct Taken {
    core::Bytes key;
    std::string report_id;
  };
  std::vector<Taken> taken;
  auto st = store(ctx);
  {
    ASSIGN_OR_RETURN(auto it, st.PrefixAscending(SingleKey(kPayloadQueuePrefix)));
    for (; it->Valid() && taken.size() < static_cast<size_t>(limit); it->Next()) {
      const core::ByteView key = it->Key();
      // A key with no report id after its time is taken without a look at the time.
      if (key.size() > 9) {
        auto parts = SplitTimeKey(key);
        // The queue is in time order, so the first entry later than now ends the scan. An entry
        // due exactly at now is taken.
        if (now < parts->time) break;
        taken.push_back({core::Bytes(key.begin(), key.end()), std::string(parts->text)});
      } else {
        taken.push_back({core::Bytes(key.begin(), key.end()), ""});
      }
    }
    RETURN_IF_ERROR(it->Close());
  }
  for (const Taken& t : taken) {
    // The entry goes first, whatever becomes of its report, so the next sweep does not meet it
    // again.
    RETURN_IF_ERROR(st.Delete(t.key));
    if (t.report_id.empty()) continue;
    ASSIGN_OR_RETURN(auto report, GetReport(ctx, t.report_id));
    // The report may have been deleted or already cleared; its queue entry is used up all the
    // same.
    if (!report || report->PayloadExpiresAtUnix == 0) continue;
    report->EncryptedReason.clear();
    report->Envelopes.clear();
    // Zero marks the payload as cleared, so a second queue entry for this report would be skipped.
    report->PayloadExpiresAtUnix = 0;
    // A report that cannot be stored again keeps its payload without a queue entry.
    if (!SetReport(ctx, *report)) continue;
    ctx.EventManager().Emit(chain::Event{std::string(kEventPayloadCleared), {}}
                                .Add("report_id", report->ReportId)
                                .Add("intent_id", report->IntentId));
  }
  // Counts queue entries taken, including those that cleared nothing. A result equal to the limit
  // can mean that more entries are due.
  return static_cast<int>(taken.size());
}

}  // namespace zelk::ostrel
