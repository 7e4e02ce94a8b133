/*
 * Pays miners of deals without an end from the permanent fund, one time window after another. An
 * index sorted by due time names the next unpaid window of each deal; the sweep takes the due
 * rows, pays a limited number of windows for each and writes the row back at the first unpaid one.
 * Each paid window becomes a release tranche on the deal and a booking in the fund, and these must
 * be kept together. Every row is handled in its own branch, so a row is either handled whole or
 * not at all.
 */
#include "x/storage/keeper/money/economics/permanent_subsidy.h"

#include <limits>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/state/due_index_walk.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/release_tranches.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/permanent_fund.h"
#include "x/storage/keeper/money/economics/quotes.h"
#include "x/storage/types/records/miner_fee_shares.h"

namespace zelk::storage::keeper {

namespace {

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
// Rows taken by a sweep when the caller gives a bound of 0.
constexpr uint32_t kDefaultBound = 64;

core::Status Invariant() { return core::Fail(ErrReleaseTrancheInvariant()); }

void emitPermanentSubsidy(chain::Context& ctx, int64_t start, int64_t end,
                          const core::BigInt& gross, const core::BigInt& miner_share,
                          const core::BigInt& paid, const Hash& intent_id) {
  const core::BigInt shortfall = miner_share - paid;
  // A window counts as short as soon as the payment is below the miner share, so a partial payment
  // is reported as short too.
  chain::Event e{shortfall.sign() > 0 ? "ostrel.storage_permanent_subsidy_short"
                                      : "ostrel.storage_permanent_subsidy_paid",
                 {}};
  e.Add("intent_id", core::HexEncode(intent_id))
      .Add("window_start_unix", std::to_string(start))
      .Add("window_end_unix", std::to_string(end))
      .Add("gross_wei", gross.str())
      .Add("miner_share_wei", miner_share.str())
      .Add("paid_wei", paid.str())
      .Add("shortfall_wei", shortfall.str());
  ctx.EventManager().Emit(std::move(e));
}

}  // namespace

core::Result<std::vector<permanentSubsidyEntry>> duePermanentSubsidies(const Keeper& k,
                                                                       chain::Context& ctx,
                                                                       int64_t now, size_t n) {
  // The key has 41 bytes: one prefix byte, then the due time and the intent id.
  DueIndex index{core::Bytes{prefix::kPermanentSubsidy}, 41, true, true, false};
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto rows,
                   CollectDueRows(store, index, now, n, [](DueRowFault fault, core::ByteView key) {
                     if (fault == DueRowFault::kLength) {
                       return TrancheInvariantError("subsidy index key length " +
                                                    std::to_string(key.size()));
                     }
                     return ErrReleaseTrancheInvariant();
                   }));
  std::vector<permanentSubsidyEntry> out;
  out.reserve(rows.size());
  for (DueRow& row : rows) {
    permanentSubsidyEntry e;
    e.start = row.time;
    // The id is taken out before row.key is moved away on the next line; keep this order.
    std::copy(row.Rest().begin(), row.Rest().end(), e.intentID.begin());
    e.key = std::move(row.key);
    out.push_back(std::move(e));
  }
  return out;
}

core::Status payPermanentSubsidyWindow(const Keeper& k, chain::Context& ctx,
                                       const Hash& intent_id, Intent& intent, int64_t start,
                                       int64_t end, int64_t release_epoch) {
  ASSIGN_OR_RETURN(SubsidyQuote q, SubsidyPayment(k, ctx, static_cast<int64_t>(intent.FileSize),
                                                  end - start));
  // Paid above the miner share would also turn the event's shortfall negative.
  if (q.gross.sign() < 0 || q.miner_share.sign() < 0 || q.paid.sign() < 0 ||
      q.paid > q.miner_share) {
    return Invariant();
  }
  ASSIGN_OR_RETURN(CommittedReceiptCounts counts, committedReceiptCounts(k, ctx, intent_id));
  // The total is narrowed to 16 bits for MinerFeeShares; 65536 would become 0 there.
  if (counts.total > 65535) return core::Fail(ErrCapacityOverflow());
  // With no committed receipts or an empty fund the window is reported with 0 paid and still
  // counts as done. The sweep moves past it, so it is not made up for when the fund is filled
  // later.
  if (counts.total == 0 || q.paid.is_zero()) {
    emitPermanentSubsidy(ctx, start, end, q.gross, q.miner_share, 0, intent_id);
    return {};
  }
  auto shares = MinerFeeShares(q.paid, counts.per_miner, static_cast<uint16_t>(counts.total));
  if (!shares) return core::Fail(TrancheInvariantError(shares.error().Text()));
  DealReleaseTranche t;
  t.StartUnix = start;
  t.EndUnix = end;
  t.ReleaseEpochSeconds = release_epoch;
  t.Total = q.paid;
  // Nothing is released yet; the tranche only sets out what the miners are to receive.
  t.Released = core::BigInt(0);
  t.Shares = std::move(*shares);
  RETURN_IF_ERROR(appendDeferredTranche(k, ctx, intent_id, intent, t));
  RETURN_IF_ERROR(BookPermanentSubsidy(k, ctx, q.paid));
  // Saved after the tranche is appended, because appendDeferredTranche gets the intent as a
  // mutable reference and its changes must reach the store.
  RETURN_IF_ERROR(SetIntent(k, ctx, intent_id, intent));
  emitPermanentSubsidy(ctx, start, end, q.gross, q.miner_share, q.paid, intent_id);
  return {};
}

core::Result<uint32_t> SweepPermanentSubsidies(const Keeper& k, chain::Context& ctx, int64_t now,
                                               uint32_t bound) {
  RETURN_IF_ERROR(k.requireEconomics());
  if (now <= 0) return core::Fail(ErrReleaseTrancheInvariant());
  ASSIGN_OR_RETURN(int64_t window, SubsidyWindow(k, ctx));
  // A window of 0 switches subsidies off: no row is read and the index stays as it is.
  if (window == 0) return 0u;
  if (window < 0) return core::Fail(ErrReleaseTrancheInvariant());
  if (bound == 0) bound = kDefaultBound;
  ASSIGN_OR_RETURN(FinalizePolicyTerms policy, FinalizePolicy(k, ctx));
  const int64_t epoch = policy.release_epoch_seconds;
  if (epoch <= 0) return core::Fail(ErrReleaseTrancheInvariant());
  // Rows are collected before the loop, since the loop deletes and inserts rows in the same index.
  ASSIGN_OR_RETURN(auto rows, duePermanentSubsidies(k, ctx, now, bound));

  uint32_t handled = 0;
  for (const permanentSubsidyEntry& row : rows) {
    // If a row fails, its branch is dropped and the sweep ends with the error, but rows written
    // before it remain in `ctx`.
    auto branch = k.cacheContext(ctx);
    chain::Context& b = branch->Ctx();
    ASSIGN_OR_RETURN(auto intent, GetIntent(k, b, row.intentID));
    // The due time is part of the key, so moving a row means deleting the old key and writing a
    // new one.
    RETURN_IF_ERROR(DeleteReleaseRow(k, b, row.key));
    Intent& deal = intent.value;
    // Only a finalized deal with neither duration nor expiry earns subsidies. For others the
    // deletion is kept and no new row written, so they stop coming up.
    if (!intent.found || deal.Status != kIntentStatusFinalized ||
        deal.Policy.DurationSeconds != 0 || deal.ExpiresAtUnix != 0) {
      branch->Write();
      ++handled;
      continue;
    }
    int64_t c = row.start;
    // Windows beyond this visit's share stay unpaid for now: the row is written back at the
    // first of them and comes due again in the next block.
    for (int paid = 0; now >= c && paid < kMaxSubsidyWindowsPerVisit; ++paid) {
      // Tested before the addition, which covers both the window end passed below and the step to
      // the next start.
      if (c > kMaxTime - window) return core::Fail(ErrReleaseTrancheInvariant());
      RETURN_IF_ERROR(payPermanentSubsidyWindow(k, b, row.intentID, deal, c, c + window, epoch));
      c += window;
    }
    // Written in the same branch as the payments, so a paid window cannot come due a second time.
    RETURN_IF_ERROR(SetMovedReleaseRow(k, b, prefix::kPermanentSubsidy, c, row.intentID));
    branch->Write();
    ++handled;
  }
  return handled;
}

}  // namespace zelk::storage::keeper
