// Freeze expiry at the start of a block (due freezes, the cooldown, withdrawn freezes, retries
// on one branch per freeze), the governance messages with the committee wallet rule, and the
// genesis round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain/capturing_logger.h"
#include "x/ostrel/keeper/tests/test_chain.h"
#include "x/ostrel/types/errors.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel::testing {
namespace {

using namespace moderation::v1;

// The same length serves twice: a freeze ends kTtl after its block, and a new freeze of that
// intent is refused for another kTtl. Frozen at kT0 + 10, an intent can be frozen again from kT0 +
// 10 + 2 * kTtl.
const int64_t kTtl = TestParams().FreezeTtlSeconds;

TEST(ModerationExpiryTest, DueFreezeExpiresThenCooldown) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  ASSERT_EQ(chain.Run(kT0 + 10, FreezeMsg(IdText(1))).code, 0u);
  const int64_t end = kT0 + 10 + kTtl;
  // The end is inclusive: one second before it the freeze still stands, and the block whose time
  // equals it ends the freeze. Both sides are checked so that an off-by-one in the due test shows
  // up.
  chain.Block(end - 1);
  EXPECT_EQ(chain.Record(IdText(1)).Status, "active");
  auto block = chain.Block(end);
  EXPECT_EQ(chain.Record(IdText(1)).Status, "expired");
  // The record keeps its original end after expiry, and the cooldown checked below is counted from
  // that value.
  EXPECT_EQ(chain.Record(IdText(1)).ExpiresAtUnix, end);
  EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, 0);
  ASSERT_FALSE(block.begin_block_events.empty());
  EXPECT_EQ(block.begin_block_events.back().type, "ostrel.moderation.expire");
  // This is the last second of the cooldown, so the freeze is still refused. The call at end +
  // kTtl below is the first one accepted.
  auto res = chain.Run(end + kTtl - 1, FreezeMsg(IdText(1)));
  EXPECT_EQ(res.code, kErrFreezeCooldown);
  EXPECT_EQ(res.log, "intent " + IdText(1) + " was frozen until unix " + std::to_string(end) +
                         "; a new freeze must wait out the cooldown (unix " +
                         std::to_string(end + kTtl) +
                         ") - a longer takedown is a committee decision: intent is in the "
                         "post-freeze cooldown");
  EXPECT_EQ(chain.Run(end + kTtl, FreezeMsg(IdText(1))).code, 0u);
}

TEST(ModerationExpiryTest, GoneIntentIsWithdrawnWithoutCooldown) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  ASSERT_EQ(chain.Run(kT0 + 10, FreezeMsg(IdText(1))).code, 0u);
  // The intent's state changes in storage while the freeze is running, so when the freeze falls
  // due there is no live intent left to give access back to.
  chain.storage.Find(Id(1))->storage_status = kStorageExpired;
  // Counted after the freeze message, so a write made by freezing is not mistaken for one made by
  // the withdrawal.
  const int writes = chain.storage.ReasonWrites();
  auto block = chain.Block(kT0 + 10 + kTtl);
  EXPECT_EQ(chain.Record(IdText(1)).Status, "withdrawn");
  EXPECT_EQ(block.begin_block_events.back().type, "ostrel.moderation.withdraw");
  EXPECT_EQ(chain.storage.ReasonWrites(), writes);
}

// A due freeze whose steps fail leaves nothing behind: not the access reason, not a report's
// settlement or refund. It is taken again at the next block and then ended once.
TEST(ModerationExpiryTest, FailedExpiryLeavesNothingAndIsRetried) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  chain.Fund(0x52, 100);
  ASSERT_EQ(chain.Run(kT0 + 10, FreezeMsg(IdText(1))).code, 0u);
  // Writes through this context are seen by the blocks that follow, and the reads through it
  // further down see what those blocks changed.
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  // Two pending reports: a newer one whose reporter has no deposit record (its refund is paid
  // from the module account), and an older one whose deposit cannot cover it.
  ASSERT_TRUE(chain.bank
                  .SendCoinsFromAccountToModule(ctx, Account(0x52), "ostrel",
                                                *chain::Coins::Of(kDenom, chain::Int(100)))
                  .has_value());
  // No deposit is stored for this reporter, so the refund of 100 can come only from the coins just
  // moved into the module account. The reporter's own balance is now 0, which makes a payment, or
  // a double payment, visible.
  Report a;
  a.ReportId = "rep_a";
  a.Reporter = Bech32(0x52);
  a.IntentId = IdText(1);
  a.Stake = core::BigInt(100);
  a.Status = "pending";
  a.CreatedAtUnix = kT0 + 20;
  // The copy keeps the same intent, stake and pending status, so both reports have to be settled
  // when the one freeze ends. Only the id, reporter and age differ.
  Report b = a;
  b.ReportId = "rep_b";
  b.Reporter = Bech32(0x53);
  b.CreatedAtUnix = kT0 + 15;
  ReportDeposit short_deposit;
  short_deposit.Reporter = b.Reporter;
  short_deposit.Available = core::BigInt(0);
  // Releasing a stake of 100 from 10 locked would go below zero, so settling this report fails.
  // The numbers return in the logged error as "locked 10, report 100".
  short_deposit.Locked = core::BigInt(10);
  ASSERT_TRUE(k.SetReport(ctx, a).has_value());
  ASSERT_TRUE(k.SetReport(ctx, b).has_value());
  ASSERT_TRUE(k.SetDeposit(ctx, short_deposit).has_value());

  chain::CapturingLogger logger;
  const int64_t end = kT0 + 10 + kTtl;
  // ExpireFreezes is called directly, not through a block, so that the context can carry the
  // capturing logger. Its time is exactly the freeze's end, which makes the freeze due.
  chain::Context at_end = chain.driver->CommittedContext(end).WithLogger(logger);
  // The result counts the due freezes taken up, not the ones ended: it is 1 here although the
  // freeze stays active.
  EXPECT_EQ(*k.ExpireFreezes(at_end), 1);
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0].message, "expire freeze: settle reports");
  EXPECT_EQ(logger.Lines()[0].fields[0].value, IdText(1));
  EXPECT_EQ(logger.Lines()[0].fields[1].value,
            "stake ledger underflow for " + b.Reporter + ": locked 10, report 100");
  // (The fake storage bridge keeps its intents outside the chain's state, so its access
  // reason is not rolled back with the branch; a real bridge's is.)
  EXPECT_EQ(chain.Record(IdText(1)).Status, "active");
  EXPECT_EQ((*k.GetReport(ctx, "rep_a"))->Status, "pending");
  // If the refund for rep_a was already paid when rep_b failed, it has to be undone with the rest.
  // A balance of 100 here would mean that a part of the failed expiry was kept.
  EXPECT_EQ(chain.Balance(Account(0x52)), 0);

  // The ledger mended, the next block ends the freeze and pays the refund once.
  short_deposit.Locked = core::BigInt(100);
  // With 100 locked against a stake of 100 the ledger comes out at exactly 0, so the step that
  // failed before can now pass.
  ASSERT_TRUE(k.SetDeposit(ctx, short_deposit).has_value());
  // Nothing queues the freeze again by hand. The failed attempt left its queue entry in place, and
  // the ordinary start of a block finds it.
  chain.Block(end + 1);
  EXPECT_EQ(chain.Record(IdText(1)).Status, "expired");
  EXPECT_EQ(chain.storage.Find(Id(1))->access_reason, 0);
  EXPECT_EQ((*k.GetReport(ctx, "rep_a"))->Status, "rejected");
  // A report closed because the freeze ran out is rejected, yet its stake goes back to the
  // reporter. This differs from the genesis import, where a rejected report without a stake status
  // is filled in as forfeited.
  EXPECT_EQ((*k.GetReport(ctx, "rep_a"))->StakeStatus, "refunded");
  // Exactly 100 shows that the failed attempt and the retry together paid one refund, not two.
  EXPECT_EQ(chain.Balance(Account(0x52)), 100);
}

// A store of one module whose reads under one key prefix fail, as a failing disk would.
class ReadFaultStore final : public chain::KVStore {
 public:
  // The wrapped store is held by reference and not owned, so it has to outlive this object.
  ReadFaultStore(chain::KVStore& inner, core::Bytes prefix)
      : inner_(inner), prefix_(std::move(prefix)) {}
  core::Result<std::optional<core::Bytes>> Get(core::ByteView key) override {
    // The length is compared first because std::equal reads as many bytes from the key as the
    // prefix has, and a shorter key would be read past its end. An empty prefix would match every
    // key.
    if (key.size() >= prefix_.size() && std::equal(prefix_.begin(), prefix_.end(), key.begin())) {
      return core::Fail("disk read error");
    }
    return inner_.Get(key);
  }
  // Only Get can fail. Has, writes and iteration go straight to the wrapped store even for keys
  // under the prefix, so a queue can still be walked while the record it points to cannot be read.
  core::Result<bool> Has(core::ByteView key) override { return inner_.Has(key); }
  core::Status Set(core::ByteView key, core::ByteView value) override {
    return inner_.Set(key, value);
  }
  core::Status Delete(core::ByteView key) override { return inner_.Delete(key); }
  core::Result<std::unique_ptr<chain::Iterator>> Iterate(chain::KeyRange range,
                                                         chain::Direction direction) override {
    return inner_.Iterate(range, direction);
  }
  uint64_t WriteCount() const override { return inner_.WriteCount(); }

 private:
  chain::KVStore& inner_;
  core::Bytes prefix_;
};

// Replaces one named store of a multistore with the failing wrapper and passes requests for other
// names to the original. Like the wrapper, it borrows the original, which must live longer.
class ReadFaultStores final : public chain::MultiStore {
 public:
  // The wrapper is built from name_, not from the parameter, which has been moved from by then.
  // This works because members are initialised in the order of their declaration, so name_ has to
  // stay declared above faulty_.
  ReadFaultStores(chain::MultiStore& inner, std::string name, core::Bytes prefix)
      : inner_(inner), name_(std::move(name)), faulty_(inner.Store(chain::StoreKey(name_)), prefix) {}
  chain::KVStore& Store(const chain::StoreKey& key) override {
    return key.Name() == name_ ? faulty_ : inner_.Store(key);
  }

 private:
  chain::MultiStore& inner_;
  std::string name_;
  ReadFaultStore faulty_;
};

TEST(ModerationExpiryTest, AFreezeExpiryStoreErrorIsNamedAndThePayloadSweepStillRuns) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  ASSERT_EQ(chain.Run(kT0 + 10, FreezeMsg(IdText(1))).code, 0u);
  // One second past the freeze's end, so the freeze and the report's payload are both due in the
  // same block.
  const int64_t after = kT0 + 10 + TestParams().FreezeTtlSeconds + 1;
  {
    chain::Context ctx = chain.Ctx();
    Report r;
    r.ReportId = "rep_due";
    // The report names another intent, so nothing done for the freeze of intent 1 can account for
    // its reason being cleared.
    r.IntentId = IdText(2);
    r.Status = "pending";
    r.EncryptedReason = {1, 2, 3};
    r.PayloadExpiresAtUnix = kT0 + 20;
    ASSERT_TRUE(chain.module.keeper().SetReport(ctx, r).has_value());
    // The sweep's queue entry is written directly, keyed by the due time and the report id. Its
    // value is empty because the key carries what is needed.
    ASSERT_TRUE(chain.module.keeper()
                    .store(ctx)
                    .Set(TimeKey(kPayloadQueuePrefix, r.PayloadExpiresAtUnix, r.ReportId), {}));
  }
  chain::Context ctx = chain.driver->CommittedContext(after);
  // The prefix is the full record key of intent 1, so reading that record fails while the freeze
  // queue and the report remain readable.
  ReadFaultStores stores(ctx.MultiStore(), std::string(kStoreName),
                         TextKey(kRecordPrefix, IdText(1)));
  chain::Context faulty = ctx.WithMultiStore(stores);
  // The event manager may already hold events, so their number is noted and only those added by
  // BeginBlock are compared.
  const size_t before = faulty.EventManager().Events().size();
  // BeginBlock succeeds although one of its steps failed. The failure is reported as an event
  // naming the step, so a store error in one step neither stops the block nor holds back the later
  // steps.
  ASSERT_TRUE(chain.module.BeginBlock(faulty).has_value());
  std::vector<chain::Event> events(faulty.EventManager().Events().begin() +
                                       static_cast<ptrdiff_t>(before),
                                   faulty.EventManager().Events().end());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], (chain::Event{std::string(kBeginBlockStepFailedEvent), {}}
                            .Add("entry", "ExpireFreezes")
                            .Add("error", "disk read error")));
  // The payload sweep ran: the due report's reason is gone.
  auto report = chain.module.keeper().GetReport(ctx, "rep_due");
  ASSERT_TRUE(report.has_value() && report->has_value());
  EXPECT_TRUE((*report)->EncryptedReason.empty());
  EXPECT_EQ(chain.Record(IdText(1)).Status, "active");  // the freeze waits for a readable store
}

TEST(ModerationExpiryTest, RefusedAccessReasonIsLoggedAndRetried) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  ASSERT_EQ(chain.Run(kT0 + 10, FreezeMsg(IdText(1))).code, 0u);
  // Set only after the freeze has gone through, so the refused write is the one that gives access
  // back at expiry. Just one write is refused, which lets the second call below succeed.
  chain.storage.FailReasonWrites(1);
  chain::CapturingLogger logger;
  const int64_t end = kT0 + 10 + kTtl;
  chain::Context at_end = chain.driver->CommittedContext(end).WithLogger(logger);
  const Keeper& k = chain.module.keeper();
  EXPECT_EQ(*k.ExpireFreezes(at_end), 1);
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0].message, "expire freeze: restore access reason");
  EXPECT_EQ(chain.Record(IdText(1)).Status, "active");
  // The same context and time are used again, so the retry depends only on the queue entry having
  // survived the first failure. Once the freeze has ended the entry is gone, and a third call
  // finds nothing.
  EXPECT_EQ(*k.ExpireFreezes(at_end), 1);
  EXPECT_EQ(chain.Record(IdText(1)).Status, "expired");
  EXPECT_EQ(*k.ExpireFreezes(at_end), 0);
}

// At most 200 due freezes a block, the earliest ends first; a queue entry whose record is no
// longer that active freeze is deleted without touching the intent.
TEST(ModerationExpiryTest, BatchOf200AndStaleEntries) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  // The ends run from kT0 + 100 to kT0 + 349, one second apart, so the order of expiry is known
  // and all 250 are due at kT0 + 1000.
  for (int i = 0; i < 250; ++i) {
    IntentId id{};
    // The index is spread over two bytes, high byte first, to give each intent its own id: 249
    // becomes 0, 249. One byte would be enough for 250 values, but not for more than 256.
    id[0] = static_cast<uint8_t>(i >> 8);
    id[1] = static_cast<uint8_t>(i);
    chain.storage.Put(id, LiveDeal(1));
    ModerationRecord r;
    r.IntentId = core::HexEncode(id);
    r.Action = "freeze";
    r.Status = "active";
    r.ExpiresAtUnix = kT0 + 100 + i;
    // Storing an active freeze also puts it in the expiry queue: no entry is written by hand for
    // these records, yet ExpireFreezes finds them.
    ASSERT_TRUE(k.SetRecord(ctx, r).has_value());
  }
  // A stale entry: the queue names a block record.
  ModerationRecord blocked;
  blocked.IntentId = IdText(0xee);
  blocked.Action = "block";
  blocked.Status = "blocked";
  ASSERT_TRUE(k.SetRecord(ctx, blocked).has_value());
  auto st = ctx.KVStore(chain::StoreKey(std::string(kStoreName)));
  // At kT0 + 50 the stale entry sorts ahead of every real freeze, so the first batch has to get
  // past it.
  ASSERT_TRUE(st.Set(TimeKey(kFreezeQueuePrefix, kT0 + 50, IdText(0xee)), core::Bytes{1}).has_value());

  chain::Context later = chain.driver->CommittedContext(kT0 + 1000);
  // The stale entry is deleted without using up a place: the count is 200, and the listing below
  // shows 200 records that really expired.
  EXPECT_EQ(*k.ExpireFreezes(later), 200);
  EXPECT_FALSE(*st.Has(TimeKey(kFreezeQueuePrefix, kT0 + 50, IdText(0xee))));
  // The limit of 1000 is above the 250 records, so the size is the true number and not a cut-off
  // list.
  EXPECT_EQ(k.ListRecords(ctx, "expired", 1000)->size(), 200u);
  EXPECT_EQ(chain.Record(IdText(0xee)).Status, "blocked");
  // This is the id built for i = 249, the freeze with the latest end. It falls outside the first
  // 200 and must wait for the second call, which takes the remaining 50.
  IntentId last{};
  last[0] = 0;
  last[1] = 249;
  EXPECT_EQ(chain.Record(core::HexEncode(last)).Status, "active");
  EXPECT_EQ(*k.ExpireFreezes(later), 50);
  EXPECT_EQ(chain.Record(core::HexEncode(last)).Status, "expired");
  EXPECT_EQ(*k.ExpireFreezes(later), 0);
  EXPECT_EQ(k.ListRecords(ctx, "active", 1000)->size(), 0u);
}

TEST(ModerationGovernanceTest, CommitteeWalletRuleAndAuthority) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  const std::string five = Bech32(0xd0);
  // A wallet of 5 members that needs 2 signatures: half of 5 is 2.5, so a threshold of 2 is too
  // low.
  chain.multisig.Put(five, {Bech32(0xd1), Bech32(0xd2), Bech32(0xd3), Bech32(0xd4), Bech32(0xd5)},
                     2);
  MsgUpdateParams m;
  m.Authority = kAuthority;
  m.Params = TestParams();
  m.Params.Committee = five;
  auto res = chain.Run(kT0 + 1, m);
  EXPECT_EQ(res.code, kErrInvalidRequest);
  EXPECT_EQ(res.log, "committee \"" + five +
                         "\": a threshold of 2 cannot cover half of the 5 members: invalid "
                         "request");
  m.Params = TestParams();
  m.Params.Operators[0].Address = kMembers[1];
  // The operator is switched off and still refused, so the separation of keys holds for every
  // listed operator, not just the enabled ones.
  m.Params.Operators[0].Enabled = false;
  EXPECT_EQ(chain.Run(kT0 + 2, m).log,
            "operator \"" + kMembers[1] + "\" is a signer of committee wallet \"" + kCommittee +
                "\"; the freeze duty and the committee must be different keys: invalid request");
  // The parameters still hold the operator refused above, but the answer is now about the
  // authority. The sender is therefore checked before the contents of the message.
  m.Authority = Bech32(0xa1);
  EXPECT_EQ(chain.Run(kT0 + 3, m).log, "authority mismatch: not authorized");
  m.Authority = kAuthority;
  m.Params = TestParams();
  m.Params.Authority.clear();
  // 1000 / 3 leaves a remainder of 1, so the stake cannot be split evenly over the reports. With
  // 10, set below, each share is exactly 100.
  m.Params.MaxPendingReports = 3;
  EXPECT_EQ(chain.Run(kT0 + 4, m).log,
            "report_stake 1000 is not divisible by 3 reports per stake: invalid request");
  m.Params.MaxPendingReports = 10;
  ASSERT_EQ(chain.Run(kT0 + 5, m).code, 0u);
  chain::Context ctx = chain.Ctx();
  // The accepted message had an empty Authority in its parameters. It reads back as kAuthority, so
  // leaving the field out does not leave the module without an authority.
  EXPECT_EQ(chain.module.keeper().GetParams(ctx)->Authority, kAuthority);
}

TEST(ModerationGenesisTest, RoundTrip) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  chain.storage.Put(Id(2), LiveDeal(), Receipts());
  chain.Fund(0x51, 1000);
  ASSERT_EQ(chain.Run(kT0 + 1, FreezeMsg(IdText(1))).code, 0u);
  MsgDepositReportStake d;
  d.Reporter = Bech32(0x51);
  d.Amount = core::BigInt(1000);
  ASSERT_EQ(chain.Run(kT0 + 2, d).code, 0u);
  MsgReport r;
  r.Reporter = Bech32(0x51);
  r.IntentId = IdText(2);
  r.EncryptedReason = core::Bytes(40, 7);
  r.Envelopes = {Envelope(kMembers[0]), Envelope(kMembers[2])};
  ASSERT_EQ(chain.Run(kT0 + 3, r).code, 0u);
  auto exported = chain.driver->ExportGenesis();
  ASSERT_TRUE(exported.has_value());

  TestChain second;
  ASSERT_TRUE(second.StartWith(*exported).has_value());
  auto again = second.driver->ExportGenesis();
  ASSERT_TRUE(again.has_value());
  // Only this module's section is compared, as text, so the order of the entries has to survive
  // the round trip as well as their values.
  EXPECT_EQ((*again)["ostrel"].dump(), (*exported)["ostrel"].dump());
  // Guards the comparison above, which would also hold if both exports had lost the report.
  EXPECT_EQ((*exported)["ostrel"]["reports"].size(), 1u);
  // The indexes and the freeze queue are built again on import.
  chain::Context ctx = second.Ctx();
  // A limit of 0 does not mean an empty result: the single record is still returned.
  EXPECT_EQ(second.module.keeper().ListRecords(ctx, "active", 0)->size(), 1u);
  EXPECT_EQ(second.module.keeper().ReportsByReporter(ctx, Bech32(0x51), 0)->size(), 1u);
  // The fake storage is not part of the genesis, so the second chain starts without the intent. It
  // has to be put back for the freeze to end as expired and not as withdrawn.
  second.storage.Put(Id(1), LiveDeal(1), Receipts());
  // The freeze was made on the first chain at kT0 + 1 and no freeze message was sent to this one,
  // so the expiry comes from the queue rebuilt out of the imported record.
  second.Block(kT0 + 1 + kTtl);
  EXPECT_EQ(second.Record(IdText(1)).Status, "expired");
}

// UpdateOperators replaces the list as a whole and keeps the rest; the committee wallet itself
// may not be an operator.
TEST(ModerationGovernanceTest, UpdateOperators) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  MsgUpdateOperators m;
  m.Authority = kAuthority;
  Operator op;
  op.Address = kCommittee;
  op.Permissions = {"all"};
  m.Operators = {op};
  EXPECT_EQ(chain.Run(kT0 + 1, m).log,
            "operator \"" + kCommittee + "\" is the committee wallet \"" + kCommittee +
                "\" itself; the freeze duty and the committee must be different keys: invalid "
                "request");
  // An empty list is accepted and removes every operator. The committee is left as it was.
  m.Operators.clear();
  ASSERT_EQ(chain.Run(kT0 + 2, m).code, 0u);
  chain::Context ctx = chain.Ctx();
  const Params p = *chain.module.keeper().GetParams(ctx);
  EXPECT_TRUE(p.Operators.empty());
  EXPECT_EQ(p.Committee, kCommittee);
  // The same message succeeds in other tests, where the operator is still listed. No intent was
  // put into storage here, so the permission is refused before a missing intent could matter.
  EXPECT_EQ(chain.Run(kT0 + 3, FreezeMsg(IdText(1))).log,
            "operator lacks the freeze permission: not authorized");
}

// The genesis document: its JSON form, its check, the stake status filled in on import, and
// an import whose committee is no multisig wallet.
TEST(ModerationGenesisTest, DocumentCheckAndImport) {
  ModerationModule module;
  const proto::Json doc = *module.DefaultGenesis();
  // 64-bit integers are written as strings in this JSON form. 604800 seconds is seven days.
  EXPECT_EQ(doc["params"]["freeze_ttl_seconds"], "604800");
  EXPECT_EQ(doc["params"]["report_stake"], "10000000000000000000000");
  EXPECT_TRUE(doc["records"].is_array());
  EXPECT_TRUE(module.ValidateGenesis(doc).has_value());
  // An unknown field is an error and is not skipped, so a misspelt parameter cannot silently fall
  // back to its default.
  auto bad = module.ValidateGenesis(proto::Json::parse(R"({"params": {"nope": 1}})"));
  ASSERT_FALSE(bad.has_value());
  // rfind with position 0 can match only at the start, which makes this a prefix test. The rest of
  // the text is the parser's own wording and is not pinned.
  EXPECT_EQ(bad.error().Text().rfind("failed to unmarshal ostrel genesis state: ", 0), 0u)
      << bad.error().Text();
  proto::Json zero_ttl = doc;
  zero_ttl["params"]["freeze_ttl_seconds"] = "0";
  EXPECT_EQ(module.ValidateGenesis(zero_ttl).error().Text(), "freeze_ttl_seconds must be positive");

  // A committee that is a well-formed account but no wallet passes the check and fails import.
  TestChain chain;
  Params p = TestParams();
  p.Committee = Bech32(0xe0);
  GenesisState state;
  state.Params = p;
  // ValidateGenesis gets only the JSON document and has no chain to ask, so whether the address is
  // a multisig wallet can be settled only during import.
  EXPECT_TRUE(chain.module.ValidateGenesis(chain::GenesisToJson(state)).has_value());
  auto started = chain.Start(p);
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().Text().find("committee \"" + Bech32(0xe0) + "\" is not a multisig wallet"),
            std::string::npos)
      << started.error().Text();

  TestChain with_reports;
  // Mounted but not started, because InitChain is called further down with a genesis document made
  // for this test.
  ASSERT_TRUE(with_reports.Mount().has_value());
  GenesisState g;
  g.Params = TestParams();
  // Each pair is a report status and the stake status expected after import when the document
  // leaves it empty. Only pending keeps the stake locked and only rejected forfeits it. An empty
  // status counts as refunded.
  const std::vector<std::pair<std::string, std::string>> fills = {
      {"pending", "locked"}, {"rejected", "forfeited"}, {"upheld", "refunded"},
      {"withdrawn", "refunded"}, {"", "refunded"}};
  for (size_t i = 0; i < fills.size(); ++i) {
    Report r;
    r.ReportId = "rep_" + std::to_string(i);
    r.Status = fills[i].first;
    g.Reports.push_back(r);
  }
  Report kept;
  kept.ReportId = "rep_kept";
  kept.Status = "pending";
  // A pending report would be filled in as locked, so a value of forfeited that survives the
  // import shows that only empty fields are filled.
  kept.StakeStatus = "forfeited";
  g.Reports.push_back(kept);
  proto::Json genesis = with_reports.app.DefaultGenesis();
  // Only this module's section is replaced. The other modules keep the application's defaults,
  // which InitChain also needs.
  genesis["ostrel"] = chain::GenesisToJson(g);
  ASSERT_TRUE(with_reports.driver->InitChain(genesis, kT0).has_value());
  chain::Context ctx = with_reports.Ctx();
  for (size_t i = 0; i < fills.size(); ++i) {
    SCOPED_TRACE(fills[i].first);
    EXPECT_EQ((*with_reports.module.keeper().GetReport(ctx, "rep_" + std::to_string(i)))->StakeStatus,
              fills[i].second);
  }
  EXPECT_EQ((*with_reports.module.keeper().GetReport(ctx, "rep_kept"))->StakeStatus, "forfeited");
  EXPECT_EQ(with_reports.module.keeper().GetParams(ctx)->Authority, kAuthority);
}

TEST(ModerationGenesisTest, ImportedIdsAreKeyedInLowerCaseAsEveryActionKeysThem) {
  TestChain chain;
  ASSERT_TRUE(chain.Mount().has_value());
  std::string upper = IdText(0xab);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made only of digits would look the same in upper case, and the test would then prove
  // nothing.
  ASSERT_NE(upper, IdText(0xab));
  GenesisState g;
  g.Params = TestParams();
  ModerationRecord record;
  record.RecordId = "rec_1";
  record.IntentId = upper;
  record.Action = "freeze";
  record.Status = "active";
  g.Records.push_back(record);
  BlacklistEntry entry;
  entry.IntentId = upper;
  g.Blacklist.push_back(entry);
  Report report;
  report.ReportId = "rep_1";
  report.IntentId = upper;
  report.Status = "pending";
  g.Reports.push_back(report);
  proto::Json genesis = chain.app.DefaultGenesis();
  genesis["ostrel"] = chain::GenesisToJson(g);
  ASSERT_TRUE(chain.driver->InitChain(genesis, kT0).has_value());
  chain::Context ctx = chain.Ctx();
  // The lookup uses the lower-case id although the document had it in upper case. Without the
  // change on import, the record would sit under a key that no action looks up.
  auto got = chain.module.keeper().GetRecord(ctx, IdText(0xab));
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->IntentId, IdText(0xab));
  auto listed = chain.module.keeper().GetBlacklistEntry(ctx, IdText(0xab));
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  // The report is found by its own id, so this checks the intent id stored inside it, which has to
  // be lowered as well as the keys.
  EXPECT_EQ((*chain.module.keeper().GetReport(ctx, "rep_1"))->IntentId, IdText(0xab));
}

}  // namespace
}  // namespace zelk::ostrel::testing
