#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/events/storage_changed.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/state/entry_backoff.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/keeper/upload/finalize/finalize_with_economics.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint8_t kStatusUploaded = 4;

struct Candidate {
  core::Bytes key;
  uint64_t height = 0;
  Hash id{};
  AutoFinalizeQueue entry;
};

core::Error Broken(std::string_view format, std::initializer_list<std::string_view> args) {
  return Wrapf(ErrAutoFinalizeQueueInvariant(), format, args);
}

uint64_t HeightOf(core::ByteView key) {
  uint64_t v = 0;
  for (size_t i = 1; i <= 8; ++i) v = (v << 8) | key[i];
  return v;
}

// The queue's candidates, and the stored rows of the queue (or its cursor) the pass cannot read.
struct Snapshot {
  std::vector<Candidate> candidates;
  std::vector<UnreadableRow> unreadable;
};

// Every queue entry in key order (height, then intent id), validated; the rows that fail a
// check are set apart, and of an intent under several keys the first stays a candidate.
core::Result<Snapshot> TakeSnapshot(const Keeper& k, chain::Context& ctx) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(AutoFinalizeQueuePrefix()));
  Snapshot out;
  std::set<Hash> seen;
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    core::ByteView value = it->Value();
    auto unreadable = [&](const core::Error& err) {
      out.unreadable.push_back({core::Bytes(key.begin(), key.end()),
                                core::Bytes(value.begin(), value.end()), err.Text()});
    };
    if (key.size() != kAutoFinalizeQueueKeyLen) {
      unreadable(Broken("queue key length %d", {Dec(key.size())}));
      continue;
    }
    auto e = DecodeAutoFinalizeQueue(value);
    if (!e) {
      unreadable(e.error());
      continue;
    }
    if (auto valid = ValidateAutoFinalizeQueue(*e); !valid) {
      unreadable(Broken("%s", {valid.error().Text()}));
      continue;
    }
    Candidate c;
    c.key.assign(key.begin(), key.end());
    c.height = HeightOf(key);
    std::copy(key.begin() + 9, key.end(), c.id.begin());
    c.entry = *e;
    if (c.height == 0 || c.height <= c.entry.EnqueuedHeight) {
      unreadable(Broken("attempt height %d is not after enqueue height %d",
                        {Dec(c.height), Dec(c.entry.EnqueuedHeight)}));
      continue;
    }
    if (!seen.insert(c.id).second) {
      unreadable(Broken("duplicate intent %s", {core::HexEncode(c.id)}));
      continue;
    }
    out.candidates.push_back(std::move(c));
  }
  RETURN_IF_ERROR(it->Close());
  ASSIGN_OR_RETURN(auto cursor, st.Get(AutoFinalizeCursorKey()));
  if (cursor && !cursor->empty()) {
    if (auto decoded = DecodeAutoFinalizeCursor(*cursor); !decoded) {
      out.unreadable.push_back({AutoFinalizeCursorKey(), *cursor, decoded.error().Text()});
    }
  }
  return out;
}

// Parks the rows the pass cannot read (entry_backoff.h), each named in the block's events, so
// that one damaged row never holds up the others: the queue's readers refuse a queue that holds
// one, and a damaged cursor would stop every pass.
core::Status ParkUnreadable(const Keeper& k, chain::Context& ctx,
                            const std::vector<UnreadableRow>& rows) {
  for (const UnreadableRow& row : rows) {
    RETURN_IF_ERROR(ParkUnreadableRow(k, ctx, kBackoffQueueAutoFinalize,
                                      "ostrel.storage.auto_finalize_row_parked", row));
  }
  return {};
}

// The registered kind nearest the top of the error's wrap chain.
const core::ErrorKind* FirstKind(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() != nullptr) return e->Kind();
  }
  return nullptr;
}

// The candidates rotated to begin just after the cursor.
core::Result<std::vector<Candidate>> Ordered(const Keeper& k, chain::Context& ctx,
                                             std::vector<Candidate> list) {
  ASSIGN_OR_RETURN(auto raw, k.store(ctx).Get(AutoFinalizeCursorKey()));
  if (!raw || raw->empty()) return list;
  ASSIGN_OR_RETURN(core::Bytes cursor, DecodeAutoFinalizeCursor(*raw));
  auto pos = std::partition_point(list.begin(), list.end(), [&](const Candidate& c) {
    return !std::lexicographical_compare(cursor.begin(), cursor.end(), c.key.begin() + 1,
                                         c.key.end());
  });
  if (pos == list.begin() || pos == list.end()) return list;
  std::rotate(list.begin(), pos, list.end());
  return list;
}

core::Status SetCursor(const Keeper& k, chain::Context& ctx, const core::Bytes& key) {
  if (key.size() != kAutoFinalizeQueueKeyLen) {
    return core::Fail(Broken("processed key length %d", {Dec(key.size())}));
  }
  return k.store(ctx).Set(AutoFinalizeCursorKey(), core::ByteView(key).subspan(1));
}

// Moves a transiently failed entry to its next attempt, or drops it after the 16th. Gives true
// when dropped.
core::Result<bool> Reschedule(const Keeper& k, chain::Context& ctx, uint16_t ready, uint64_t height,
                              uint32_t code, const Candidate& c) {
  RETURN_IF_ERROR(k.store(ctx).Delete(c.key));
  if (c.entry.Attempts > kAutoFinalizeMaxAttempts) {
    return core::Fail(Broken("attempts exceed maximum", {}));
  }
  const auto next_attempts = static_cast<uint16_t>(c.entry.Attempts + 1);
  const std::string id_hex = core::HexEncode(c.id);
  if (next_attempts > kAutoFinalizeMaxAttempts) {
    ctx.EventManager().Emit(chain::Event{"ostrel.storage.auto_finalize_retry_exhausted", {}}
                                .Add("intent_id", id_hex)
                                .Add("attempts", "16")
                                .Add("error_code", Dec(code))
                                .Add("receipts", Dec(ready)));
    return true;
  }
  const uint64_t next = height + (uint64_t{1} << std::min<uint16_t>(c.entry.Attempts, 4));
  AutoFinalizeQueue e{next_attempts, code, ready, c.entry.EnqueuedHeight};
  RETURN_IF_ERROR(SetAutoFinalizeQueue(k, ctx, next, c.id, e));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.auto_finalize_retry", {}}
                              .Add("intent_id", id_hex)
                              .Add("attempts", Dec(next_attempts))
                              .Add("error_code", Dec(code))
                              .Add("next_height", Dec(next))
                              .Add("receipts", Dec(ready)));
  return false;
}

}  // namespace

core::Result<AutoFinalizer> AutoFinalizer::New(AutoFinalizeResolver resolver) {
  if (!resolver) return core::Fail("auto-finalize resolver is required");
  return AutoFinalizer(std::move(resolver));
}

core::Result<AutoFinalizeBlockResult> AutoFinalizer::ProcessBlock(const Keeper& k,
                                                                  chain::Context& ctx) const {
  return processBlock(k, ctx, kAutoFinalizeExamineLimit, kAutoFinalizeReceiptBudget);
}

core::Result<AutoFinalizeBlockResult> AutoFinalizer::processBlock(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  uint8_t limit,
                                                                  uint16_t budget) const {
  if (limit == 0 || budget == 0) return core::Fail(ErrAutoFinalizeQueueInvariant());
  // The rows that cannot be read leave the queue first, on a branch written at once: they stay
  // parked whatever the rest of the pass comes to.
  std::vector<Candidate> snapshot;
  {
    auto parking = k.cacheContext(ctx);
    ASSIGN_OR_RETURN(Snapshot taken, TakeSnapshot(k, parking->Ctx()));
    RETURN_IF_ERROR(ParkUnreadable(k, parking->Ctx(), taken.unreadable));
    parking->Write();
    snapshot = std::move(taken.candidates);
  }
  auto pass = k.cacheContext(ctx);
  chain::Context& p = pass->Ctx();
  ASSIGN_OR_RETURN(std::vector<Candidate> order, Ordered(k, p, std::move(snapshot)));
  AutoFinalizeBlockResult r;
  r.QueueDepth = static_cast<uint32_t>(order.size());
  const uint64_t height = static_cast<uint64_t>(ctx.BlockHeight());
  const int64_t now = ctx.BlockTime();
  uint32_t spent = 0;

  // What one candidate came to, applied to the counts once its branch was written.
  enum class Outcome { kStale, kExpired, kFinalized, kOverBudget };
  struct Handled {
    Outcome outcome;
    uint16_t receipts = 0;
  };
  uint16_t seen_receipts = 0;  // the summary's count of the candidate being handled
  auto handle = [&](chain::Context& e, const Candidate& c) -> core::Result<Handled> {
    ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, e, c.id));
    const Intent& in = intent.value;
    auto drop = [&](Outcome o) -> core::Result<Handled> {
      RETURN_IF_ERROR(k.store(e).Delete(c.key));
      RETURN_IF_ERROR(SetCursor(k, e, c.key));
      return Handled{o};
    };
    if (!intent.found || !in.AutoFinalize || in.Status != kStatusUploaded) {
      return drop(Outcome::kStale);
    }
    ASSIGN_OR_RETURN(Found<CommitSummary> summary, GetCommitSummary(k, e, c.id, in.SegmentCount));
    const uint16_t receipts = summary.value.CommittedReceipts;
    if (!summary.found || !summary.value.CoverageReady || receipts == 0 ||
        receipts > kAutoFinalizeMaxReadyReceipts) {
      return drop(Outcome::kStale);
    }
    if (in.DeadlineUnix > 0 && now >= in.DeadlineUnix) {
      ASSIGN_OR_RETURN(Handled h, drop(Outcome::kExpired));
      e.EventManager().Emit(chain::Event{"ostrel.storage.auto_finalize_expired", {}}
                                .Add("intent_id", core::HexEncode(c.id))
                                .Add("height", Dec(height)));
      return h;
    }
    if (spent + receipts > budget) return Handled{Outcome::kOverBudget, receipts};
    seen_receipts = receipts;
    ASSIGN_OR_RETURN(FinalizeEconomics econ, resolver_(e, c.id, in));
    ASSIGN_OR_RETURN(FinalizeResult done,
                     finalizeWithEconomics(k, e, c.id, kFinalizeSourceAuto, now, econ));
    RETURN_IF_ERROR(k.store(e).Delete(c.key));
    RETURN_IF_ERROR(SetCursor(k, e, c.key));
    e.EventManager().Emit(chain::Event{"ostrel.storage.auto_finalized", {}}
                              .Add("intent_id", core::HexEncode(c.id))
                              .Add("receipts", Dec(receipts))
                              .Add("height", Dec(height)));
    // The facts hold views: the owner's address text must outlive them.
    const std::string owner = encoding::AccountAddressToBech32(in.Owner);
    StorageChangedFacts facts;
    facts.operation = "autoFinalize";
    facts.amount = core::BigInt(0);
    facts.domain = "deal";
    facts.counterparty = owner;
    facts.subject_id = c.id;
    facts.intent_id = c.id;
    facts.receipt_count = receipts;
    facts.result_count = done.ActivatedReceipts;
    RETURN_IF_ERROR(emitStorageChanged(k, e, facts));
    return Handled{Outcome::kFinalized, receipts};
  };

  // An entry whose handling fails, for whatever reason, leaves nothing of that attempt behind
  // and is moved to its next attempt like a transient failure, so that it never stops the pass;
  // one that is not transient is also named ("auto_finalize_blocked"). Past its last attempt it
  // leaves the queue ("auto_finalize_retry_exhausted"): the intent stays uploaded for its owner
  // to finalise.
  auto failed = [&](const Candidate& c, const core::Error& err) -> core::Status {
    const std::optional<uint32_t> transient = autoFinalizeTransientCode(err);
    uint32_t code = 0;
    if (transient) {
      code = *transient;
    } else {
      if (const core::ErrorKind* kind = FirstKind(err)) code = kind->code;
      const std::string id_hex = core::HexEncode(c.id);
      p.EventManager().Emit(chain::Event{"ostrel.storage.auto_finalize_blocked", {}}
                                .Add("intent_id", id_hex)
                                .Add("height", Dec(height))
                                .Add("error", err.Text()));
      ctx.Logger().Error("auto-finalize queue entry failed; it is tried again later",
                         {{"intent_id", id_hex}, {"height", Dec(height)}, {"error", err.Text()}});
    }
    const uint16_t ready = seen_receipts != 0 ? seen_receipts : c.entry.ReadyReceipts;
    ASSIGN_OR_RETURN(bool exhausted, Reschedule(k, p, ready, height, code, c));
    ++r.Checked;
    ++(exhausted ? r.Exhausted : r.Retried);
    return SetCursor(k, p, c.key);
  };

  for (const Candidate& c : order) {
    if (r.Checked >= limit) break;
    if (height < c.height) continue;
    seen_receipts = 0;
    auto entry = k.cacheContext(p);
    core::Result<Handled> h = handle(entry->Ctx(), c);
    if (!h) {
      entry.reset();
      RETURN_IF_ERROR(failed(c, h.error()));
      continue;
    }
    if (h->outcome == Outcome::kOverBudget) break;
    entry->Write();
    ++r.Checked;
    switch (h->outcome) {
      case Outcome::kStale:
        ++r.Stale;
        break;
      case Outcome::kExpired:
        ++r.Expired;
        break;
      case Outcome::kFinalized:
        ++r.Finalized;
        r.FinalizedReceipts = static_cast<uint16_t>(r.FinalizedReceipts + h->receipts);
        spent += h->receipts;
        break;
      case Outcome::kOverBudget:
        break;
    }
  }
  pass->Write();
  return r;
}

}  // namespace zelk::storage::keeper
