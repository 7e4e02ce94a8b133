#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/state/entry_backoff.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/keeper/upload/finalize/tests/terms_resolver.h"

namespace zelk::storage::keeper::testing {
namespace {

Hash IdOf(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

std::string Attr(const chain::Event& e, std::string_view key) {
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  return "<absent>";
}

std::vector<chain::Event> OfType(const std::vector<chain::Event>& events, std::string_view type) {
  std::vector<chain::Event> out;
  for (const auto& e : events) {
    if (e.type == type) out.push_back(e);
  }
  return out;
}

// A fixture of real intents, committed through the batch commit (which queues them), whose
// resolver fails per intent on demand and otherwise gives the economics of fixed terms; the
// pass finalises through the keeper's finalisation.
class PassFixture : public CommitFixture {
 public:
  PassFixture() {
    auto made = AutoFinalizer::New([this](chain::Context& ctx, const Hash& id,
                                          const Intent& in) -> core::Result<FinalizeEconomics> {
      ++resolved[id];
      auto it = failures.find(id);
      if (it != failures.end()) return core::Fail(it->second);
      return TermsResolver()(ctx, id, in);
    });
    EXPECT_TRUE(made);
    pass.emplace(*made);
  }

  // An auto-finalising intent of ceil(receipts / 6) segments over miners 1 to 6 with a locked
  // fee of 1,000,000, whose first `receipts` slots are committed one block before `due`, so
  // that the completing commit queues it at `due`. `receipts` leaves at least 4 shards in the
  // last segment.
  void Queue(const Hash& id, uint16_t receipts, uint64_t due, int64_t deadline = 0) {
    SeededIntent s;
    s.id = id;
    const uint16_t segments = static_cast<uint16_t>((receipts + 5) / 6);
    s.segment_size = 4000;
    s.file_size = uint64_t{segments} * s.segment_size;
    for (uint16_t g = 0; g < segments; ++g) {
      s.miners.push_back({1, 2, 3, 4, 5, 6});
      std::array<Hash, 6> h{};
      for (uint8_t i = 0; i < 6; ++i) {
        h[i].fill(id[0]);
        h[i][1] = static_cast<uint8_t>(g);
        h[i][2] = i;
      }
      s.shard_hashes.push_back(h);
    }
    s.auto_finalize = true;
    s.deadline = deadline;
    const auto at = static_cast<int64_t>(due) - 1;
    Seed(s, at);
    chain::Context ctx = Ctx(kNow - 10, at);
    auto in = GetIntent(keeper, ctx, id);
    ASSERT_TRUE(in && in->found);
    Intent fee = in->value;
    fee.LockedFee = core::BigInt(1'000'000);
    ASSERT_TRUE(SetIntent(keeper, ctx, id, fee));
    std::vector<Cell> cells;
    for (uint16_t slot = 0; slot < receipts; ++slot) {
      cells.emplace_back(static_cast<uint16_t>(slot / 6), static_cast<uint8_t>(slot % 6));
    }
    for (size_t from = 0; from < cells.size(); from += 128) {
      const size_t to = std::min(cells.size(), from + 128);
      auto r = BatchCommitStorage(keeper, ctx, Batch({cells.begin() + from, cells.begin() + to}));
      ASSERT_TRUE(r) << r.error().Text();
    }
    auto entry = GetAutoFinalizeQueue(keeper, ctx, id);
    ASSERT_TRUE(entry && entry->found);
    ASSERT_EQ(entry->value.ReadyReceipts, receipts);
  }

  core::Result<AutoFinalizeBlockResult> Run(int64_t height, int64_t time = kNow) {
    chain::Context ctx = Ctx(time, height);
    return pass->ProcessBlock(keeper, ctx);
  }

  // The attempt height of the intent's entry, or 0.
  uint64_t DueOf(const Hash& id) {
    auto it =
        Store().Iterate({AutoFinalizeQueuePrefix(), std::nullopt}, chain::Direction::kAscending);
    uint64_t due = 0;
    for (; (*it)->Valid(); (*it)->Next()) {
      core::ByteView key = (*it)->Key();
      if (key.size() < 41 || key[0] != 0x88) break;
      if (std::equal(id.begin(), id.end(), key.begin() + 9)) {
        for (size_t i = 1; i <= 8; ++i) due = (due << 8) | key[i];
      }
    }
    EXPECT_TRUE((*it)->Close());
    return due;
  }

  uint8_t StatusOf(const Hash& id) {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, id);
    return in && in->found ? in->value.Status : 0;
  }

  std::map<Hash, core::Error> failures;
  std::map<Hash, int> resolved;
  std::optional<AutoFinalizer> pass;
};

TEST(AutoFinalizer, RefusesToBeBuiltWithoutAResolver) {
  auto none = AutoFinalizer::New(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "auto-finalize resolver is required");
}

TEST(AutoFinalizer, TwoFullIntentsFitTheBudgetAndAThirdWaits) {
  PassFixture f;
  // The largest intents that may finalise themselves: 42 segments, 252 receipts (creation
  // refuses more than 256 slots). Two fill 504 of the 512-receipt budget; the third waits.
  for (uint8_t b : {1, 2, 3}) f.Queue(IdOf(b), 252, 11);
  f.events.Take();
  auto r = f.Run(11);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (AutoFinalizeBlockResult{3, 2, 2, 504, 0, 0, 0, 0}));
  EXPECT_EQ(f.StatusOf(IdOf(1)), 5);
  EXPECT_EQ(f.StatusOf(IdOf(2)), 5);
  EXPECT_EQ(f.StatusOf(IdOf(3)), 4);
  EXPECT_EQ(f.DueOf(IdOf(3)), 11u);
  const auto finalized = OfType(f.events.Events(), "ostrel.storage.auto_finalized");
  ASSERT_EQ(finalized.size(), 2u);
  EXPECT_EQ(Attr(finalized[0], "intent_id"), core::HexEncode(IdOf(1)));
  EXPECT_EQ(Attr(finalized[0], "receipts"), "252");
  EXPECT_EQ(Attr(finalized[0], "height"), "11");
  const auto changed = OfType(f.events.Events(), "ostrel.storage_changed");
  ASSERT_EQ(changed.size(), 2u);
  // The change names the intent's owner as its counterparty.
  chain::Context ctx = f.Ctx();
  auto owned = GetIntent(f.keeper, ctx, IdOf(1));
  ASSERT_TRUE(owned && owned->found);
  const std::string owner = encoding::AccountAddressToBech32(owned->value.Owner);
  EXPECT_NE(Attr(changed[0], "counterparty").find(owner), std::string::npos)
      << Attr(changed[0], "counterparty") << " " << owner;
  EXPECT_EQ(OfType(f.events.Events(), "ostrel.storage_fee_settled").size(), 2u);
  // Finalised for real: every committed receipt of the two is active on its miner, no pending
  // activation is left, and the fee is paid.
  uint64_t active = 0;
  for (uint32_t m = 1; m <= 6; ++m) active += f.GetMiner(m).ActiveReceipts;
  EXPECT_EQ(active, 504u);
  {
    chain::Context ctx = f.Ctx();
    for (uint8_t b : {1, 2}) {
      auto in = GetIntent(f.keeper, ctx, IdOf(b));
      ASSERT_TRUE(in && in->found);
      EXPECT_EQ(in->value.StorageStatus, 3);
      EXPECT_EQ(in->value.FinalizeSource, 2);
      EXPECT_EQ(in->value.LockedFee, core::BigInt(0));
      EXPECT_EQ(in->value.PaidFee, core::BigInt(1'000'000));
      auto it = f.Store().Iterate({PendingActivationPrefix(IdOf(b)), std::nullopt},
                                  chain::Direction::kAscending);
      ASSERT_TRUE(it);
      const auto id = IdOf(b);
      const bool pending_left = (*it)->Valid() && (*it)->Key().size() > 33 &&
                                std::equal(id.begin(), id.end(), (*it)->Key().begin() + 1);
      EXPECT_FALSE(pending_left);
      EXPECT_TRUE((*it)->Close());
    }
  }
  auto next = f.Run(12);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Finalized, 1);
  EXPECT_EQ(f.StatusOf(IdOf(3)), 5);
}

TEST(AutoFinalizer, TransientFailuresBackOffThenGiveUp) {
  PassFixture f;
  const Hash id = IdOf(9);
  f.Queue(id, 12, 11);
  f.failures.emplace(id, AutoFinalizeTransientError(7, core::Error::New("price feed down")));
  const std::vector<uint64_t> want = {1, 2, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  uint64_t due = 11;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    f.events.Take();
    // Not yet due one block before: the entry is skipped and not counted.
    if (due > 12) {
      auto early = f.Run(static_cast<int64_t>(due) - 1);
      ASSERT_TRUE(early);
      EXPECT_EQ(early->Checked, 0);
    }
    auto r = f.Run(static_cast<int64_t>(due));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Retried, 1);
    const uint64_t next = f.DueOf(id);
    EXPECT_EQ(next - due, want[i]);
    const auto retry = OfType(f.events.Events(), "ostrel.storage.auto_finalize_retry");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(Attr(retry[0], "attempts"), std::to_string(i + 1));
    EXPECT_EQ(Attr(retry[0], "error_code"), "7");
    EXPECT_EQ(Attr(retry[0], "next_height"), std::to_string(next));
    due = next;
  }
  chain::Context ctx = f.Ctx();
  auto entry = GetAutoFinalizeQueue(f.keeper, ctx, id);
  ASSERT_TRUE(entry && entry->found);
  EXPECT_EQ(entry->value, (AutoFinalizeQueue{15, 7, 12, 10}));
  f.events.Take();
  auto last = f.Run(static_cast<int64_t>(due));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Exhausted, 1);
  EXPECT_EQ(f.DueOf(id), 0u);
  EXPECT_EQ(f.resolved[id], 16);
  const auto gone = OfType(f.events.Events(), "ostrel.storage.auto_finalize_retry_exhausted");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(Attr(gone[0], "attempts"), "16");
  EXPECT_EQ(Attr(gone[0], "receipts"), "12");
  EXPECT_EQ(f.StatusOf(id), 4);
}

TEST(AutoFinalizer, AFailingEntryIsNamedAndBackedOffWhileTheOthersAreFinalised) {
  PassFixture f;
  const Hash stuck = IdOf(4);
  const Hash good = IdOf(5);
  f.Queue(stuck, 6, 11);
  f.Queue(good, 6, 11);
  f.failures.emplace(stuck, core::Error::New("economics unreadable"));
  uint64_t due = 11;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    f.events.Take();
    const size_t lines = f.logger.Lines().size();
    auto r = f.Run(static_cast<int64_t>(due));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Retried, 1);
    const uint64_t next = f.DueOf(stuck);
    EXPECT_EQ(next, due + (attempt == 1 ? 1 : 2));
    const auto blocked = OfType(f.events.Events(), "ostrel.storage.auto_finalize_blocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(Attr(blocked[0], "intent_id"), core::HexEncode(stuck));
    EXPECT_EQ(Attr(blocked[0], "error"), "economics unreadable");
    EXPECT_EQ(Attr(blocked[0], "height"), std::to_string(due));
    const auto retry = OfType(f.events.Events(), "ostrel.storage.auto_finalize_retry");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(Attr(retry[0], "attempts"), std::to_string(attempt));
    EXPECT_EQ(Attr(retry[0], "error_code"), "0");  // an unregistered error
    ASSERT_EQ(f.logger.Lines().size(), lines + 1);
    const auto& line = f.logger.Lines().back();
    EXPECT_EQ(line.level, chain::LogLevel::kError);
    EXPECT_NE(std::find(line.fields.begin(), line.fields.end(),
                        chain::LogField{"intent_id", core::HexEncode(stuck)}),
              line.fields.end());
    due = next;
  }
  // The other entry was served in the first block; the stuck one waits, uploaded.
  EXPECT_EQ(f.StatusOf(good), 5);
  EXPECT_EQ(f.StatusOf(stuck), 4);
  EXPECT_EQ(f.resolved[stuck], 2);
}

TEST(AutoFinalizer, StaleAndExpiredEntriesAreDropped) {
  PassFixture f;
  f.Queue(IdOf(1), 6, 11, kNow);  // deadline at the block time: expired
  f.Queue(IdOf(2), 6, 11);
  {
    chain::Context ctx = f.Ctx();
    auto in = GetIntent(f.keeper, ctx, IdOf(2));
    Intent i = in->value;
    i.Status = 2;  // not uploaded: stale
    ASSERT_TRUE(SetIntent(f.keeper, ctx, IdOf(2), i));
  }
  f.events.Take();
  auto r = f.Run(11);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AutoFinalizeBlockResult{2, 2, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(f.DueOf(IdOf(1)), 0u);
  EXPECT_EQ(f.DueOf(IdOf(2)), 0u);
  EXPECT_EQ(f.resolved.size(), 0u);
  EXPECT_EQ(f.StatusOf(IdOf(1)), 4);
  EXPECT_EQ(OfType(f.events.Events(), "ostrel.storage.auto_finalize_expired").size(), 1u);
}

TEST(AutoFinalizer, FiveDueEntriesTakeTwoBlocksFromTheCursor) {
  PassFixture f;
  for (uint8_t b = 1; b <= 5; ++b) f.Queue(IdOf(b), 6, 11);
  for (uint8_t b = 1; b <= 5; ++b) {
    f.failures.emplace(IdOf(b), AutoFinalizeTransientError(1, core::Error::New("later")));
  }
  auto first = f.Run(11);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Checked, 4);
  EXPECT_EQ(f.resolved.count(IdOf(5)), 0u);
  auto cursor = f.Store().Get(AutoFinalizeCursorKey());
  ASSERT_TRUE(cursor && cursor->has_value());
  const core::Bytes fourth = AutoFinalizeQueueKey(11, IdOf(4));
  EXPECT_EQ(**cursor, core::Bytes(fourth.begin() + 1, fourth.end()));
  f.failures.clear();
  auto second = f.Run(11);
  ASSERT_TRUE(second);
  // The fifth comes first; the four moved to height 12 are not yet due.
  EXPECT_EQ(second->Finalized, 1);
  EXPECT_EQ(f.StatusOf(IdOf(5)), 5);
}

TEST(AutoFinalizeQueue, WritesAreChecked) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  const Hash id = IdOf(3);
  struct Case {
    std::string name;
    uint64_t height;
    AutoFinalizeQueue entry;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"at the enqueue height",
       10,
       {0, 0, 1, 10},
       "auto-finalize queue invariant is broken: attempt height 10 is not after enqueue height 10"},
      {"height 0",
       0,
       {0, 0, 1, 0},
       "auto-finalize queue invariant is broken: attempt height 0 is not after enqueue height 0"},
      {"no receipts",
       11,
       {0, 0, 0, 10},
       "auto-finalize queue invariant is broken: auto-finalize queue ready receipts outside "
       "protocol cap"},
      {"257 receipts",
       11,
       {0, 0, 257, 10},
       "auto-finalize queue invariant is broken: auto-finalize queue ready receipts outside "
       "protocol cap"},
      {"16 attempts",
       11,
       {16, 0, 1, 10},
       "auto-finalize queue invariant is broken: auto-finalize queue attempts exceed live retry "
       "range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = SetAutoFinalizeQueue(f.keeper, ctx, c.height, id, c.entry);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_TRUE(st.error().Is(ErrAutoFinalizeQueueInvariant()));
  }
  // Absent: update and delete succeed and change nothing.
  ASSERT_TRUE(updateAutoFinalizeReadyReceipts(f.keeper, ctx, 9, id));
  ASSERT_TRUE(deleteAutoFinalizeQueueForIntent(f.keeper, ctx, id));
  EXPECT_FALSE(GetAutoFinalizeQueue(f.keeper, ctx, id)->found);
  ASSERT_TRUE(SetAutoFinalizeQueue(f.keeper, ctx, 11, id, {0, 0, 4, 10}));
  ASSERT_TRUE(SetAutoFinalizeQueue(f.keeper, ctx, 11, id, {1, 2, 5, 10}));  // same key: overwrite
  EXPECT_EQ(GetAutoFinalizeQueue(f.keeper, ctx, id)->value, (AutoFinalizeQueue{1, 2, 5, 10}));
  auto dup = SetAutoFinalizeQueue(f.keeper, ctx, 12, id, {0, 0, 4, 10});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(),
            "auto-finalize queue invariant is broken: duplicate intent " + core::HexEncode(id));
  ASSERT_TRUE(deleteAutoFinalizeQueueForIntent(f.keeper, ctx, id));
  EXPECT_FALSE(GetAutoFinalizeQueue(f.keeper, ctx, id)->found);
}


// A queue whose stored rows break its invariants is refused by every reader; the pass parks
// each row it cannot read, value and all, names it in the block's events, and goes on with the
// other entries, after which the readers find a sound queue again.
TEST(AutoFinalizeQueue, APassParksTheRowsItCannotRead) {
  const std::string broken = "auto-finalize queue invariant is broken";
  const Hash id = IdOf(3);
  const Hash other = IdOf(4);
  const auto put = [](KeeperFixture& f, const core::Bytes& key, const core::Bytes& value) {
    ASSERT_TRUE(f.Store().Set(key, value));
  };
  core::Bytes short_key = AutoFinalizeQueueKey(11, id);
  short_key.pop_back();
  struct Row {
    core::Bytes key;
    core::Bytes value;
  };
  struct Case {
    std::string name;
    std::vector<Row> rows;   // written in this order; the first due after the block, if it stays
    size_t parked;           // the row of `rows` the pass parks
    std::string want;        // the parked row's error
    std::string want_entry;  // of reading `id`'s entry before the pass; "none": no error
  };
  const std::vector<Case> cases = {
      {"a 40-byte key", {{short_key, EncodeAutoFinalizeQueue({0, 0, 1, 10})}}, 0,
       broken + ": queue key length 40", ""},
      {"a 15-byte value", {{AutoFinalizeQueueKey(11, id), core::Bytes(15, 0)}}, 0,
       "auto-finalize queue value must be 16 bytes", ""},
      {"16 attempts", {{AutoFinalizeQueueKey(11, id), EncodeAutoFinalizeQueue({16, 0, 1, 10})}}, 0,
       broken + ": auto-finalize queue attempts exceed live retry range", ""},
      {"no ready receipts",
       {{AutoFinalizeQueueKey(11, id), EncodeAutoFinalizeQueue({0, 0, 0, 10})}}, 0,
       broken + ": auto-finalize queue ready receipts outside protocol cap", ""},
      {"due at its enqueue height",
       {{AutoFinalizeQueueKey(10, id), EncodeAutoFinalizeQueue({0, 0, 1, 10})}}, 0,
       broken + ": attempt height 10 is not after enqueue height 10", "none"},
      {"one intent under two heights",
       {{AutoFinalizeQueueKey(30, id), EncodeAutoFinalizeQueue({0, 0, 1, 10})},
        {AutoFinalizeQueueKey(31, id), EncodeAutoFinalizeQueue({1, 0, 1, 10})}},
       1, broken + ": duplicate intent " + core::HexEncode(id), ""},
      {"a 39-byte cursor", {{AutoFinalizeCursorKey(), core::Bytes(39, 1)}}, 0,
       "auto-finalize cursor must be 40 bytes", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperFixture f;
    int resolved = 0;
    auto pass = AutoFinalizer::New(
        [&](chain::Context&, const Hash&, const Intent&) -> core::Result<FinalizeEconomics> {
          ++resolved;
          return FinalizeEconomics{};
        });
    ASSERT_TRUE(pass);
    // A sound entry of another intent, due now, whose intent is gone: the pass drops it as
    // stale.
    put(f, AutoFinalizeQueueKey(9, other), EncodeAutoFinalizeQueue({0, 0, 1, 8}));
    for (const Row& row : c.rows) put(f, row.key, row.value);
    chain::Context ctx = f.Ctx(kNow, 20);
    auto before = GetAutoFinalizeQueue(f.keeper, ctx, id);
    if (c.want_entry == "none") {
      // A reader of one intent does not test what only the pass tests.
      EXPECT_TRUE(before) << before.error().Text();
    } else {
      ASSERT_FALSE(before);
      EXPECT_EQ(before.error().Text(), c.want_entry.empty() ? c.want : c.want_entry);
    }

    auto r = pass->ProcessBlock(f.keeper, ctx);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(resolved, 0);
    EXPECT_EQ(r->Stale, 1);
    EXPECT_FALSE(f.Store().Get(AutoFinalizeQueueKey(9, other))->has_value());
    const Row& bad = c.rows[c.parked];
    // Gone from the queue (a cursor is written anew by the entry the pass went on with).
    auto left = f.Store().Get(bad.key);
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(!left->has_value() || **left != bad.value);
    auto kept = ParkedEntry(f.keeper, ctx, kBackoffQueueAutoFinalize, bad.key);
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ(**kept, bad.value);
    const auto named = OfType(f.events.Events(), "ostrel.storage.auto_finalize_row_parked");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(Attr(named[0], "key"), core::HexEncode(bad.key));
    EXPECT_EQ(Attr(named[0], "error"), c.want);
    // Every other row stays, and the queue reads soundly again.
    for (size_t i = 0; i < c.rows.size(); ++i) {
      if (i != c.parked) {
        EXPECT_TRUE(f.Store().Get(c.rows[i].key)->has_value());
      }
    }
    auto after = GetAutoFinalizeQueue(f.keeper, ctx, id);
    EXPECT_TRUE(after) << after.error().Text();
    // The next pass parks nothing more.
    chain::Context next = f.Ctx(kNow + 6, 21);
    ASSERT_TRUE(pass->ProcessBlock(f.keeper, next));
    EXPECT_EQ(OfType(f.events.Events(), "ostrel.storage.auto_finalize_row_parked").size(), 1u);
  }
  // A zero limit or budget refuses before anything is read.
  KeeperFixture f;
  auto pass = AutoFinalizer::New(
      [](chain::Context&, const Hash&, const Intent&) -> core::Result<FinalizeEconomics> {
        return FinalizeEconomics{};
      });
  ASSERT_TRUE(pass);
  chain::Context ctx = f.Ctx();
  for (auto [limit, budget] : {std::pair<uint8_t, uint16_t>{0, 512}, {4, 0}}) {
    auto r = pass->processBlock(f.keeper, ctx, limit, budget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), broken);
  }
  EXPECT_FALSE(AutoFinalizer::New(nullptr));
}

// Removing an entry reads only the keys: a value that does not decode is removed, an intent
// under two keys is refused and both stay.
TEST(AutoFinalizeQueue, RemovalChecksTheKeysOnly) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  const Hash id = IdOf(5);
  ASSERT_TRUE(f.Store().Set(AutoFinalizeQueueKey(11, id), core::Bytes(3, 0)));
  ASSERT_TRUE(deleteAutoFinalizeQueueForIntent(f.keeper, ctx, id));
  EXPECT_FALSE(f.Store().Get(AutoFinalizeQueueKey(11, id))->has_value());
  ASSERT_TRUE(f.Store().Set(AutoFinalizeQueueKey(11, id), EncodeAutoFinalizeQueue({0, 0, 1, 10})));
  ASSERT_TRUE(f.Store().Set(AutoFinalizeQueueKey(13, id), EncodeAutoFinalizeQueue({0, 0, 1, 10})));
  auto dup = deleteAutoFinalizeQueueForIntent(f.keeper, ctx, id);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(),
            "auto-finalize queue invariant is broken: duplicate intent " + core::HexEncode(id));
  auto update = updateAutoFinalizeReadyReceipts(f.keeper, ctx, 7, id);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().Text(), dup.error().Text());
  EXPECT_TRUE(f.Store().Get(AutoFinalizeQueueKey(11, id))->has_value());
  EXPECT_TRUE(f.Store().Get(AutoFinalizeQueueKey(13, id))->has_value());
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
