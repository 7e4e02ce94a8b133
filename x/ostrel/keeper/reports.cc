// Reports: filing with encrypted reasons and key envelopes, withdrawal and settlement.
#include <set>

#include "platform/chain/context.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/keeper/time_sum.h"
#include "x/ostrel/types/errors.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/params.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel {
namespace {

// Accepts the empty string, since it has even length and no bad digit; callers that need content
// must check the size too.
bool IsHex(std::string_view s) {
  if (s.size() % 2 != 0) return false;
  for (char c : s) {
    if (core::HexDigitValue(c) < 0) return false;
  }
  return true;
}

// Checks only the form of one envelope, not whether its key material can be used. Membership and
// duplicates are left to validateEnvelopes.
core::Status CheckEnvelopeShape(const v1::ReportKeyEnvelope& e) {
  if (e.Algorithm != kEnvelopeAlgorithm) {
    return Refuse(kErrInvalidRequest, "unsupported envelope algorithm " + core::Quote(e.Algorithm));
  }
  // Two hex digits stand for one byte, so 33 bytes take 66 characters; the 16-byte salt below
  // takes 32 in the same way.
  if (!IsHex(e.EphemeralPublicKey) || e.EphemeralPublicKey.size() != 66) {
    return Refuse(kErrInvalidRequest, "ephemeral_public_key must be a 33-byte compressed key");
  }
  if (!IsHex(e.Salt) || e.Salt.size() != 32) {
    return Refuse(kErrInvalidRequest, "salt must be 16 bytes hex");
  }
  if (e.Nonce.empty() || e.EncryptedDataKey.empty()) {
    return Refuse(kErrInvalidRequest, "envelope nonce and encrypted_data_key are required");
  }
  return {};
}

}  // namespace

// Requires enough well-formed envelopes, each for a different member of the committee wallet. The
// count limits come first, so an oversized list is refused before the wallet is read or any
// envelope is examined.
core::Status Keeper::validateEnvelopes(chain::Context& ctx,
                                       std::span<const v1::ReportKeyEnvelope> envelopes) const {
  if (envelopes.empty()) {
    return Refuse(kErrInvalidRequest, "at least one committee key envelope is required");
  }
  if (envelopes.size() > kMaxEnvelopes) {
    return Refuse(kErrInvalidRequest,
                  "too many key envelopes: " + std::to_string(envelopes.size()));
  }
  ASSIGN_OR_RETURN(v1::Params p, GetParams(ctx));
  WalletMembers wallet;
  // Without a multisig keeper the wallet stays default-built with no members, and the check below
  // refuses the report.
  if (s_.multisig != nullptr) wallet = s_.multisig->GetWalletMembers(ctx, p.Committee);
  if (!wallet.found || wallet.members.empty()) {
    return Refuse(kErrInvalidRequest, "committee multisig wallet is not resolvable");
  }
  // Both sets hold views, not copies, so wallet and envelopes must stay unchanged while they are
  // in use.
  const std::set<std::string_view> members(wallet.members.begin(), wallet.members.end());
  std::set<std::string_view> seen;
  for (const v1::ReportKeyEnvelope& e : envelopes) {
    if (e.Recipient.empty() || !members.contains(e.Recipient)) {
      return Refuse(kErrInvalidRequest,
                    "envelope recipient " + core::Quote(e.Recipient) + " is not a committee member");
    }
    // Refusing repeats makes the number of envelopes equal the number of distinct recipients,
    // which the threshold check after the loop depends on.
    if (!seen.insert(e.Recipient).second) {
      return Refuse(kErrInvalidRequest, "duplicate envelope for " + e.Recipient);
    }
    RETURN_IF_ERROR(CheckEnvelopeShape(e));
  }
  // A threshold of 0 counts as 1. With a threshold of 3, two valid envelopes are refused and three
  // pass.
  const uint32_t required = wallet.threshold == 0 ? 1 : wallet.threshold;
  if (envelopes.size() < required) {
    return Refuse(kErrInvalidRequest, "at least " + std::to_string(required) +
                                          " envelopes are required for this committee");
  }
  return {};
}

// The flag passed to pendingReports picks what the last argument means: false for a reporter, true
// for an intent, as in settleReports.
core::Result<std::vector<v1::Report>> Keeper::pendingByReporter(chain::Context& ctx,
                                                                std::string_view reporter) const {
  return pendingReports(ctx, false, reporter);
}

// Scans the reporter's pending reports for the intent. The comparison is exact, so intent_id must
// already be canonical, as stored reports are.
core::Result<bool> Keeper::hasPendingReport(chain::Context& ctx, std::string_view reporter,
                                            std::string_view intent_id) const {
  ASSIGN_OR_RETURN(auto pending, pendingReports(ctx, false, reporter));
  for (const auto& r : pending) {
    if (r.IntentId == intent_id) return true;
  }
  return false;
}

// Advances the stored sequence number and hashes it with the reporter, intent and block height.
// Although const, it writes to the store, so each call uses up a number.
core::Result<std::string> Keeper::nextReportID(chain::Context& ctx, std::string_view reporter,
                                               std::string_view intent_id) const {
  auto st = store(ctx);
  const core::Bytes key = SingleKey(kReportSequenceKey);
  ASSIGN_OR_RETURN(auto raw, st.Get(key));
  uint64_t n = 0;
  // The counter is stored as 8 big-endian bytes; a missing or shorter value counts as 0, making
  // the first number 1. Stored bytes ending in 01 2C read as 300, and 301 is written back ending
  // in 01 2D.
  if (raw && raw->size() >= 8) {
    for (size_t i = 0; i < 8; ++i) n = n << 8 | (*raw)[i];
  }
  const uint64_t s = n + 1;
  core::Bytes value(8);
  for (size_t i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(s >> (56 - 8 * i));
  RETURN_IF_ERROR(st.Set(key, value));
  std::string text;
  // The sequence number keeps the text different even when the same reporter files again on the
  // same intent in the same block, for example after a withdrawal.
  text.append(reporter).append("|").append(intent_id).append("|");
  text.append(std::to_string(ctx.BlockHeight())).append("|").append(std::to_string(s));
  const auto digest =
      core::Sha256(core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // Only the first 8 digest bytes are kept, so an id is "rep_" and 16 hex digits.
  return "rep_" + core::HexEncode(core::ByteView(digest.data(), 8));
}

// Runs its refusals first, then locks the stake, takes an id, and stores the report with its
// payload expiry. The later steps can still fail after the lock is written, so the caller must
// discard the writes of a failed call. The reason is checked for length only and is never
// decrypted here.
core::Result<v1::Report> Keeper::Report(chain::Context& ctx, std::string_view reporter,
                                        std::string_view intent_text,
                                        core::ByteView encrypted_reason,
                                        std::span<const v1::ReportKeyEnvelope> envelopes) const {
  if (intent_text.empty()) return Refuse(kErrInvalidRequest, "intent_id is required");
  ASSIGN_OR_RETURN(v1::Params p, GetParams(ctx));
  // A missing or zero stake parameter turns reporting off altogether.
  if (!p.ReportStake.has_value() || p.ReportStake->is_zero()) {
    return Refuse(kErrReportingDisabled);
  }
  if (encrypted_reason.size() < kMinReasonBytes) {
    return Refuse(kErrInvalidRequest, "encrypted_reason is too short");
  }
  // A limit of 0 selects the default; a reason of exactly the limit is accepted.
  const uint32_t limit = p.MaxReportReasonBytes == 0 ? kDefaultReasonLimit : p.MaxReportReasonBytes;
  if (encrypted_reason.size() > limit) {
    return Refuse(kErrInvalidRequest, "encrypted_reason is " +
                                          std::to_string(encrypted_reason.size()) +
                                          " bytes, above the " + std::to_string(limit) + " limit");
  }
  if (!CheckAccountAddress(reporter)) return Refuse(kErrInvalidRequest, "invalid reporter");
  RETURN_IF_ERROR(validateEnvelopes(ctx, envelopes));
  ASSIGN_OR_RETURN(auto found, storageIntent(ctx, intent_text));
  if (!found.second) return Refuse(kErrIntentNotFound, intent_text);
  const StorageIntent& intent = found.first;
  // An intent already deleted, or on its way there by storage status or access reason, takes no
  // new reports.
  if (intent.storage_status == kStorageTerminating || intent.storage_status == kStorageDeleted ||
      intent.access_reason == kReasonDelete) {
    return Refuse(kErrAlreadyDeleted);
  }
  // From here on the canonical form is used, so two spellings of one intent cannot get past the
  // duplicate check.
  const std::string intent_id = canonicalIntentID(intent_text);
  ASSIGN_OR_RETURN(bool pending, hasPendingReport(ctx, reporter, intent_id));
  if (pending) return Refuse(kErrDuplicateReport);
  ASSIGN_OR_RETURN(core::BigInt lock, reportLockAmount(p));
  ASSIGN_OR_RETURN(auto open, pendingByReporter(ctx, reporter));
  ASSIGN_OR_RETURN(auto deposit, GetDeposit(ctx, reporter));
  if (p.MaxPendingReports != 0) {
    // Counts how many locks the whole deposit covers, locked part included, because open reports
    // are counted on the other side. With 25 in total and a lock of 10 the capacity is 2, so a
    // reporter with two open reports is refused a third.
    const core::BigInt capacity = (*deposit.first.Available + *deposit.first.Locked) / lock;
    if (capacity <= core::BigInt(static_cast<uint64_t>(open.size()))) {
      return Refuse(kErrTooManyReports);
    }
  }
  RETURN_IF_ERROR(lockStake(ctx, reporter, lock));
  ASSIGN_OR_RETURN(std::string report_id, nextReportID(ctx, reporter, intent_id));
  const int64_t now = ctx.BlockTime();
  v1::Report r;
  r.ReportId = std::move(report_id);
  r.Reporter = reporter;
  r.IntentId = intent_id;
  // Records the amount locked now, since reportLockAmount depends on parameters that may change
  // before the report is settled.
  r.Stake = lock;
  r.Status = kReportPending;
  r.CreatedAtUnix = now;
  r.EncryptedReason.assign(encrypted_reason.begin(), encrypted_reason.end());
  r.Envelopes.assign(envelopes.begin(), envelopes.end());
  r.StakeStatus = kStakeLocked;
  // A TTL of zero or less falls back to the default. The expiry has to be set before SetReport,
  // which is given the report as it stands.
  ASSIGN_OR_RETURN(
      r.PayloadExpiresAtUnix,
      AddSeconds(now, p.ReportPayloadTtlSeconds > 0 ? p.ReportPayloadTtlSeconds : kDefaultPayloadTtl,
                 "report_payload_ttl_seconds"));
  RETURN_IF_ERROR(SetReport(ctx, r));
  RETURN_IF_ERROR(stagePayloadExpiry(ctx, r));
  ctx.EventManager().Emit(chain::Event{std::string(kEventReport), {}}
                              .Add("report_id", r.ReportId)
                              .Add("intent_id", r.IntentId)
                              .Add("reporter", r.Reporter));
  return r;
}

// Lets the owner take back a report that is still pending, with the stake refunded. The status
// check keeps a settled or withdrawn report from having its stake released again.
core::Result<v1::Report> Keeper::WithdrawReport(chain::Context& ctx, std::string_view reporter,
                                                std::string_view report_id) const {
  ASSIGN_OR_RETURN(auto stored, GetReport(ctx, report_id));
  if (!stored) return Refuse(kErrReportNotFound);
  v1::Report r = std::move(*stored);
  if (r.Reporter != reporter) return Refuse(kErrNotAuthorized, "not the report owner");
  if (r.Status != kReportPending) return Refuse(kErrReportNotPending);
  // The true asks for a refund, matching the kStakeRefunded set below.
  RETURN_IF_ERROR(settleStake(ctx, r, true));
  r.Status = kReportWithdrawn;
  r.StakeStatus = kStakeRefunded;
  r.ResolvedAtUnix = ctx.BlockTime();
  RETURN_IF_ERROR(SetReport(ctx, r));
  ctx.EventManager().Emit(chain::Event{std::string(kEventReportWithdrawn), {}}
                              .Add("report_id", r.ReportId)
                              .Add("intent_id", r.IntentId));
  return r;
}

// Checks the committee, then leaves the work to settleReports, which checks no caller. The result
// is the number of reports settled, and 0 is not an error.
core::Result<uint32_t> Keeper::ResolveReports(chain::Context& ctx, std::string_view committee,
                                              std::string_view intent_text, bool uphold,
                                              bool refund_stake) const {
  if (intent_text.empty()) return Refuse(kErrInvalidRequest, "intent_id is required");
  ASSIGN_OR_RETURN(v1::Params p, GetParams(ctx));
  // The empty test matters: with no committee configured, an empty committee argument would
  // otherwise match.
  if (p.Committee.empty() || p.Committee != committee) {
    return Refuse(kErrNotAuthorized, "committee address mismatch");
  }
  Settled settled = settleReports(ctx, canonicalIntentID(intent_text), uphold, refund_stake);
  RETURN_IF_ERROR(settled.status);
  return settled.count;
}

// Closes the intent's pending reports with one verdict and one stake decision. It stops at the
// first error, with the earlier reports already written and counted, so a caller must look at
// status before using count.
Keeper::Settled Keeper::settleReports(chain::Context& ctx, std::string_view intent_id,
                                      bool uphold, bool refund_stake) const {
  Settled out;
  const int64_t now = ctx.BlockTime();
  auto reports = pendingReports(ctx, true, intent_id);
  if (!reports) {
    out.status = std::unexpected(reports.error());
    return out;
  }
  for (v1::Report& r : *reports) {
    // Passes over reports no longer pending, so a stake is not settled twice.
    if (r.Status != kReportPending) continue;
    // Verdict and stake are independent: uphold false with refund_stake true gives a rejected
    // report whose stake is refunded.
    r.Status = uphold ? kReportUpheld : kReportRejected;
    r.StakeStatus = refund_stake ? kStakeRefunded : kStakeForfeited;
    if (auto s = settleStake(ctx, r, refund_stake); !s) {
      out.status = s;
      return out;
    }
    r.ResolvedAtUnix = now;
    if (auto s = SetReport(ctx, r); !s) {
      out.status = s;
      return out;
    }
    ++out.count;
  }
  // One event covers the whole batch, and none is sent when nothing was settled.
  if (out.count > 0) {
    ctx.EventManager().Emit(chain::Event{std::string(kEventReportsResolved), {}}
                                .Add("intent_id", std::string(intent_id))
                                .Add("uphold", uphold ? "true" : "false")
                                .Add("refund_stake", refund_stake ? "true" : "false")
                                .Add("count", std::to_string(out.count)));
  }
  return out;
}

}  // namespace zelk::ostrel
