// Freeze, block, delete and restore through the block driver: the state table, the freeze
// window and cooldown, baselines, shard lists and record ids, and intent ids of either case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "x/ostrel/keeper/tests/test_chain.h"
#include "x/ostrel/types/errors.h"

namespace zelk::ostrel::testing {
namespace {

using namespace moderation::v1;

struct Step {
  std::string action;  // freeze, block, delete, restore
};

zelk::wkt::Any ActionMsg(const std::string& action, const std::string& intent) {
  if (action == "freeze") return Pack(FreezeMsg(intent));
  if (action == "block") return Pack(CommitteeMsg<MsgBlock>(intent));
  if (action == "delete") return Pack(CommitteeMsg<MsgDeleteIntent>(intent));
  MsgRestore r;
  r.Committee = kCommittee;
  r.IntentId = intent;
  return Pack(r);
}

struct StateCase {
  std::string name;
  std::vector<std::string> setup;  // actions that bring the record to its state
  std::string action;
  uint32_t code;                   // 0: accepted
  std::string action_after;        // the record's (action, status) after an accepted action
  std::string status_after;
};

// Each row of the state table from each stored state (none, freeze/active, block/blocked,
// delete/deleted, restore/restored); the expired and withdrawn freezes are in expiry_test.cc.
TEST(ModerationActionsTest, StateTable) {
  const std::vector<StateCase> cases = {
      {"none freeze", {}, "freeze", 0, "freeze", "active"},
      {"none block", {}, "block", 0, "block", "blocked"},
      {"none delete", {}, "delete", 0, "delete", "deleted"},
      {"none restore", {}, "restore", kErrNoRecord, "", ""},
      {"frozen freeze", {"freeze"}, "freeze", kErrAlreadyFrozen, "", ""},
      {"frozen block", {"freeze"}, "block", 0, "block", "blocked"},
      {"frozen delete", {"freeze"}, "delete", 0, "delete", "deleted"},
      {"frozen restore", {"freeze"}, "restore", 0, "restore", "restored"},
      {"blocked freeze", {"block"}, "freeze", kErrAlreadyBlocked, "", ""},
      {"blocked block", {"block"}, "block", kErrAlreadyBlocked, "", ""},
      {"blocked delete", {"block"}, "delete", 0, "delete", "deleted"},
      {"blocked restore", {"block"}, "restore", 0, "restore", "restored"},
      {"deleted freeze", {"delete"}, "freeze", kErrAlreadyDeleted, "", ""},
      {"deleted block", {"delete"}, "block", kErrAlreadyDeleted, "", ""},
      {"deleted delete", {"delete"}, "delete", kErrAlreadyDeleted, "", ""},
      {"deleted restore", {"delete"}, "restore", kErrAlreadyDeleted, "", ""},
      {"restored freeze", {"block", "restore"}, "freeze", 0, "freeze", "active"},
      {"restored block", {"block", "restore"}, "block", 0, "block", "blocked"},
      {"restored delete", {"block", "restore"}, "delete", 0, "delete", "deleted"},
      {"restored restore", {"block", "restore"}, "restore", kErrNoLiftableHold, "", ""},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestChain chain;
    ASSERT_TRUE(chain.Start().has_value());
    chain.storage.Put(Id(1), LiveDeal(), Receipts());
    int64_t t = kT0 + 10;
    for (const std::string& a : c.setup) {
      auto r = chain.Block(t++, {ActionMsg(a, IdText(1))});
      ASSERT_EQ(r.txs.at(0).code, 0u) << r.txs.at(0).log;
    }
    auto res = chain.Block(t, {ActionMsg(c.action, IdText(1))}).txs.at(0);
    EXPECT_EQ(res.code, c.code) << res.log;
    if (c.code == 0) {
      ASSERT_EQ(res.codespace, "");
      const ModerationRecord rec = chain.Record(IdText(1));
      EXPECT_EQ(rec.Action, c.action_after);
      EXPECT_EQ(rec.Status, c.status_after);
    } else {
      EXPECT_EQ(res.codespace, "ostrel");
    }
  }
}

// The freeze window: an end of now + T is accepted, now + T + 1 refused with the detail; now
// and a negative end are not in the future; 0 takes now + T.
TEST(ModerationActionsTest, FreezeWindow) {
  const int64_t now = kT0 + 100;
  const int64_t T = TestParams().FreezeTtlSeconds;
  struct WindowCase {
    int64_t expires;
    std::string log;
  };
  const std::vector<WindowCase> cases = {
      {now + T, ""},
      {0, ""},
      {now + T + 1, "freeze expiry is " + std::to_string(T + 1) +
                        " seconds out, beyond freeze_ttl_seconds (" + std::to_string(T) +
                        "); a longer takedown is a committee decision: invalid request"},
      {now, "expires_at_unix must be in the future: invalid request"},
      {-1, "expires_at_unix must be in the future: invalid request"},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.expires);
    TestChain chain;
    ASSERT_TRUE(chain.Start().has_value());
    chain.storage.Put(Id(1), LiveDeal(), Receipts());
    auto res = chain.Run(now, FreezeMsg(IdText(1), c.expires));
    if (c.log.empty()) {
      ASSERT_EQ(res.code, 0u) << res.log;
      const ModerationRecord rec = chain.Record(IdText(1));
      EXPECT_EQ(rec.ExpiresAtUnix, now + T);
      EXPECT_EQ(rec.ReviewDeadlineUnix, now + TestParams().ReviewWindowSeconds);
      EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, 1);
    } else {
      EXPECT_EQ(res.code, kErrInvalidRequest);
      EXPECT_EQ(res.log, c.log);
    }
  }
}

// Durations are added to the block time checked: a sum past the 64-bit range is refused.
TEST(ModerationActionsTest, ADurationThatOverflowsTheTimeIsRefused) {
  const int64_t now = kT0 + 100;
  const int64_t huge = std::numeric_limits<int64_t>::max() - 50;
  struct OverflowCase {
    std::string name;
    bool ttl;
  };
  for (const OverflowCase& c : {OverflowCase{"freeze_ttl_seconds", true},
                                OverflowCase{"review_window_seconds", false}}) {
    SCOPED_TRACE(c.name);
    Params p = TestParams();
    (c.ttl ? p.FreezeTtlSeconds : p.ReviewWindowSeconds) = huge;
    TestChain chain;
    ASSERT_TRUE(chain.Start(p).has_value());
    chain.storage.Put(Id(1), LiveDeal(), Receipts());
    auto res = chain.Run(now, FreezeMsg(IdText(1)));
    EXPECT_EQ(res.code, kErrInvalidRequest);
    EXPECT_EQ(res.log, c.name + " of " + std::to_string(huge) + " seconds from unix " +
                           std::to_string(now) + " overflows the time: invalid request");
    EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, 0);
  }
}

// A new freeze after an expired one waits out the cooldown from the old expiry; a cooldown
// that would pass the 64-bit range (a freeze TTL raised since) is refused with the old expiry's
// time, and leaves the record and the intent as they were.
TEST(ModerationActionsTest, ACooldownThatOverflowsTheTimeIsRefused) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  const int64_t now = kT0 + 100;
  ASSERT_EQ(chain.Run(now, FreezeMsg(IdText(1))).code, 0u);
  const int64_t expired_at = chain.Record(IdText(1)).ExpiresAtUnix;
  chain.Block(expired_at + 1);  // the freeze expires at the block's start
  const ModerationRecord before = chain.Record(IdText(1));
  ASSERT_EQ(before.Status, "expired");
  const int64_t huge = std::numeric_limits<int64_t>::max() - expired_at + 1;
  {
    chain::Context ctx = chain.Ctx();
    Params p = *chain.module.keeper().GetParams(ctx);
    p.FreezeTtlSeconds = huge;
    ASSERT_TRUE(chain.module.keeper().SetParams(ctx, p).has_value());
  }
  auto res = chain.Run(expired_at + 2, FreezeMsg(IdText(1)));
  EXPECT_EQ(res.code, kErrInvalidRequest);
  EXPECT_EQ(res.log, "freeze_ttl_seconds of " + std::to_string(huge) + " seconds from unix " +
                         std::to_string(expired_at) + " overflows the time: invalid request");
  EXPECT_EQ(chain.Record(IdText(1)), before);
  EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, 0);
}

// A freeze records the shard hashes once each in ascending order, a record id of its action
// and block, the baseline of a billing-expired deal; block keeps the baseline and restore
// writes it back and removes the blacklist entry.
TEST(ModerationActionsTest, RecordsBaselineAndShards) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(5), Receipts());
  auto res = chain.Run(kT0 + 10, FreezeMsg(IdText(1)));
  ASSERT_EQ(res.code, 0u) << res.log;
  ModerationRecord rec = chain.Record(IdText(1));
  EXPECT_EQ(rec.ShardHashes, (std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')}));
  EXPECT_TRUE(rec.ShardCids.empty());
  EXPECT_EQ(rec.PreAccessReason, "billing_expired");
  EXPECT_EQ(rec.RecordId, recordID("freeze", IdText(1), kT0 + 10, chain.driver->Height()));
  ASSERT_EQ(rec.RecordId.size(), 20u);
  EXPECT_EQ(rec.RecordId.substr(0, 4), "mod_");
  // The event carries the freeze end.
  const chain::Event ev = TestChain::EventOf(res.events, "ostrel.moderation.freeze");
  ASSERT_EQ(ev.attributes.size(), 5u);
  EXPECT_EQ(ev.attributes[0].value, rec.RecordId);
  EXPECT_EQ(ev.attributes.back().value, std::to_string(kT0 + 10 + TestParams().FreezeTtlSeconds));

  ASSERT_EQ(chain.Run(kT0 + 20, CommitteeMsg<MsgBlock>(IdText(1))).code, 0u);
  EXPECT_EQ(chain.Record(IdText(1)).PreAccessReason, "billing_expired");
  EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, 2);
  MsgRestore restore;
  restore.Committee = kCommittee;
  restore.IntentId = IdText(1);
  ASSERT_EQ(chain.Run(kT0 + 30, restore).code, 0u);
  EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, 5);
  chain::Context ctx = chain.Ctx();
  EXPECT_FALSE(*chain.module.keeper().GetBlacklistEntry(ctx, IdText(1)));
}

// Restore of an expired freeze on an intent that carries no hold names both reasons; the
// wrong committee and an unknown operator are refused.
TEST(ModerationActionsTest, RefusalTexts) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  ASSERT_EQ(chain.Run(kT0 + 10, FreezeMsg(IdText(1))).code, 0u);
  chain.storage.Find(Id(1))->access_reason = 0;
  MsgRestore restore;
  restore.Committee = kCommittee;
  restore.IntentId = IdText(1);
  auto res = chain.Run(kT0 + 20, restore);
  EXPECT_EQ(res.code, kErrDifferentHold);
  EXPECT_EQ(res.log, "intent " + IdText(1) +
                         " carries \"\", not the \"governance_freeze\" this record set: a "
                         "different moderation hold is in force");
  MsgBlock block = CommitteeMsg<MsgBlock>(IdText(1));
  block.Committee = kMembers[0];
  res = chain.Run(kT0 + 30, block);
  EXPECT_EQ(res.log, "committee address mismatch: not authorized");
  MsgFreeze freeze = FreezeMsg(IdText(2));
  freeze.Operator = kMembers[0];
  EXPECT_EQ(chain.Run(kT0 + 40, freeze).log, "operator lacks the freeze permission: not authorized");
  EXPECT_EQ(chain.Run(kT0 + 50, FreezeMsg(IdText(2))).log, IdText(2) + ": intent not found");
  EXPECT_EQ(chain.Run(kT0 + 60, FreezeMsg(IdText(2).substr(1))).log,
            IdText(2).substr(1) + ": intent not found");
}

// Two letter cases of one intent id reach one record: a freeze under the upper-case text
// refuses a freeze under the lower-case one, and the record is stored once, in lower case.
TEST(ModerationActionsTest, IntentIdOfEitherCaseIsOneRecord) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  const IntentId id = Id(0xab);
  chain.storage.Put(id, LiveDeal(), Receipts());
  std::string upper = core::HexEncode(id);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  ASSERT_EQ(chain.Run(kT0 + 10, FreezeMsg(upper)).code, 0u);
  EXPECT_EQ(chain.Run(kT0 + 20, FreezeMsg(core::HexEncode(id))).code, kErrAlreadyFrozen);
  EXPECT_EQ(chain.Record(core::HexEncode(id)).Status, "active");
  EXPECT_EQ(chain.Record(upper).Status, "");
}

// Block upholds the intent's pending reports with their stake given back, and its event comes
// after the settlement's; restore without refund rejects them and burns the stake.
TEST(ModerationActionsTest, ActionsSettlePendingReports) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  chain.storage.Put(Id(2), LiveDeal(), Receipts());
  chain.Fund(0x51, 1000);
  MsgDepositReportStake d;
  d.Reporter = Bech32(0x51);
  d.Amount = core::BigInt(1000);
  ASSERT_EQ(chain.Run(kT0 + 1, d).code, 0u);
  for (uint8_t b : {1, 2}) {
    MsgReport r;
    r.Reporter = Bech32(0x51);
    r.IntentId = IdText(b);
    r.EncryptedReason = core::Bytes(29, 1);
    r.Envelopes = {Envelope(kMembers[0]), Envelope(kMembers[1])};
    ASSERT_EQ(chain.Run(kT0 + 1 + b, r).code, 0u);
  }
  auto blocked = chain.Run(kT0 + 10, CommitteeMsg<MsgBlock>(IdText(1)));
  ASSERT_EQ(blocked.code, 0u) << blocked.log;
  std::vector<std::string> types;
  for (const auto& e : blocked.events) {
    if (e.type.starts_with("ostrel.")) types.push_back(e.type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ostrel.moderation.reports_resolved",
                                             "ostrel.moderation.block"}));
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  auto on1 = *k.ReportsByIntent(ctx, IdText(1), 0);
  ASSERT_EQ(on1.size(), 1u);
  EXPECT_EQ(on1[0].Status, "upheld");
  EXPECT_EQ(on1[0].StakeStatus, "refunded");
  EXPECT_EQ(on1[0].ResolvedAtUnix, kT0 + 10);

  ASSERT_EQ(chain.Run(kT0 + 11, FreezeMsg(IdText(2))).code, 0u);
  MsgRestore restore;
  restore.Committee = kCommittee;
  restore.IntentId = IdText(2);
  restore.RefundStake = false;
  ASSERT_EQ(chain.Run(kT0 + 12, restore).code, 0u);
  ctx = chain.Ctx();
  auto on2 = *k.ReportsByIntent(ctx, IdText(2), 0);
  EXPECT_EQ(on2[0].Status, "rejected");
  EXPECT_EQ(on2[0].StakeStatus, "forfeited");
  EXPECT_EQ(chain.ModuleBalance(), 900);
  const ReportDeposit dep = k.GetDeposit(ctx, Bech32(0x51))->first;
  EXPECT_EQ(dep.Available->str(), "900");
  EXPECT_EQ(dep.Locked->str(), "0");
  // The restored record keeps its id, baseline and shards.
  const ModerationRecord rec = chain.Record(IdText(2));
  EXPECT_EQ(rec.Action, "restore");
  EXPECT_EQ(rec.RecordId, recordID("freeze", IdText(2), kT0 + 11, chain.driver->Height() - 1));
  EXPECT_EQ(rec.ShardHashes.size(), 2u);
}


// Restore's refusals and its paths: what it needs, which hold it lifts, what it writes back,
// and intents that are gone, whose access reason it leaves alone.
TEST(ModerationActionsTest, RestorePaths) {
  const std::string id = IdText(1);
  struct RestoreCase {
    std::string name;
    uint8_t baseline;                   // the deal's access reason before any action
    std::vector<std::string> setup;     // actions before the restore
    std::function<void(TestChain&)> edit;  // then changes to the stored state
    std::function<void(MsgRestore&)> msg;
    uint32_t code;                      // 0: restored
    std::string log;
    int reason_after = -1;              // the deal's access reason afterwards; -1: not checked
  };
  const auto set_record = [](std::function<void(ModerationRecord&)> change) {
    return [=](TestChain& chain) {
      ModerationRecord rec = chain.Record(IdText(1));
      change(rec);
      chain::Context ctx = chain.Ctx();
      ASSERT_TRUE(chain.module.keeper().SetRecord(ctx, rec).has_value());
    };
  };
  const std::vector<RestoreCase> cases = {
      {"no intent id", 0, {"freeze"}, nullptr, [](MsgRestore& m) { m.IntentId.clear(); },
       kErrInvalidRequest, "intent_id is required: invalid request", 1},
      {"another committee", 0, {"freeze"}, nullptr,
       [](MsgRestore& m) { m.Committee = kMembers[0]; }, kErrNotAuthorized,
       "committee address mismatch: not authorized", 1},
      {"no record", 0, {}, nullptr, nullptr, kErrNoRecord, id + ": intent has no moderation record",
       0},
      {"a governance delete", 0, {"delete"}, nullptr, nullptr, kErrAlreadyDeleted,
       "a governance delete is not reversible: intent is already deleted", 3},
      {"a record whose intent is gone from storage", 0, {"freeze"},
       set_record([](ModerationRecord& r) { r.IntentId = IdText(3); }),
       [](MsgRestore& m) { m.IntentId = IdText(3); }, kErrIntentNotFound,
       IdText(3) + ": intent not found"},
      {"a block while the intent carries a freeze", 0, {"block"},
       [](TestChain& chain) { chain.storage.Find(Id(1))->access_reason = 1; }, nullptr,
       kErrDifferentHold,
       "intent " + id +
           " carries \"governance_freeze\", not the \"governance_block\" this record set: a "
           "different moderation hold is in force",
       1},
      {"a restored record on a free intent", 0, {"block", "restore"}, nullptr, nullptr,
       kErrNoLiftableHold,
       "intent " + id + " carries no moderation hold: intent carries no liftable moderation hold",
       0},
      {"an unknown baseline", 0, {"freeze"},
       set_record([](ModerationRecord& r) { r.PreAccessReason = "paused"; }), nullptr,
       kErrInvalidRequest, "unrecognized pre_access_reason \"paused\": invalid request", 1},
      {"a baseline that names a hold lifts to none", 0, {"freeze"},
       set_record([](ModerationRecord& r) { r.PreAccessReason = "governance_block"; }), nullptr, 0,
       "", 0},
      {"an owner-deleted baseline comes back", 6, {"freeze"}, nullptr, nullptr, 0, "", 6},
      {"an upload-expired baseline comes back after a block", 4, {"block"}, nullptr, nullptr, 0, "",
       4},
      {"expired storage keeps its reason", 0, {"freeze"},
       [](TestChain& chain) { chain.storage.Find(Id(1))->storage_status = 4; }, nullptr, 0, "", 1},
      {"deleted storage keeps its reason", 0, {"block"},
       [](TestChain& chain) { chain.storage.Find(Id(1))->storage_status = 6; }, nullptr, 0, "", 2},
      {"a terminated intent keeps its reason, whichever it is", 0, {"freeze"},
       [](TestChain& chain) {
         chain.storage.Find(Id(1))->status = 7;
         chain.storage.Find(Id(1))->access_reason = 5;
       },
       nullptr, 0, "", 5},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestChain chain;
    ASSERT_TRUE(chain.Start().has_value());
    chain.storage.Put(Id(1), LiveDeal(c.baseline), Receipts());
    int64_t t = kT0 + 10;
    for (const std::string& a : c.setup) {
      auto r = chain.Block(t++, {ActionMsg(a, id)});
      ASSERT_EQ(r.txs.at(0).code, 0u) << r.txs.at(0).log;
    }
    if (c.edit) c.edit(chain);
    const ModerationRecord before = chain.Record(id);
    MsgRestore restore;
    restore.Committee = kCommittee;
    restore.IntentId = id;
    restore.ReasonHash = "rh-restore";
    if (c.msg) c.msg(restore);
    const int writes = chain.storage.ReasonWrites();
    auto res = chain.Run(t, restore);
    EXPECT_EQ(res.code, c.code) << res.log;
    if (c.reason_after >= 0) {
      EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, c.reason_after);
    }
    chain::Context ctx = chain.Ctx();
    const bool listed = chain.module.keeper().GetBlacklistEntry(ctx, id)->has_value();
    if (c.code != 0) {
      EXPECT_EQ(res.codespace, "ostrel");
      EXPECT_EQ(res.log, c.log);
      EXPECT_EQ(*chain.Record(id).Marshal(), *before.Marshal());
      EXPECT_EQ(chain.storage.ReasonWrites(), writes);
      continue;
    }
    const ModerationRecord rec = chain.Record(id);
    EXPECT_EQ(rec.Action, "restore");
    EXPECT_EQ(rec.Status, "restored");
    EXPECT_EQ(rec.Actor, kCommittee);
    EXPECT_EQ(rec.ReasonHash, "rh-restore");
    EXPECT_EQ(rec.CreatedAtUnix, t);
    EXPECT_EQ(rec.RecordId, before.RecordId);
    EXPECT_EQ(rec.PreAccessReason, before.PreAccessReason);
    EXPECT_EQ(rec.ShardHashes, before.ShardHashes);
    EXPECT_FALSE(listed);
  }
}

}  // namespace
}  // namespace zelk::ostrel::testing
