// Reports through the block driver: filing, the stake ledger, withdrawal, resolution with
// refund or burn, the payload sweep, and lists that answer the newest entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "x/ostrel/keeper/tests/test_chain.h"
#include "x/ostrel/types/errors.h"

namespace zelk::ostrel::testing {
namespace {

using namespace moderation::v1;

// The account behind this address is the one the fixture funds with Fund(0x51) and the tests read
// with Account(0x51); the byte has to agree in all three places.
const std::string kReporter = Bech32(0x51);

MsgDepositReportStake Deposit(int64_t amount, const std::string& reporter = kReporter) {
  MsgDepositReportStake m;
  m.Reporter = reporter;
  m.Amount = core::BigInt(amount);
  return m;
}

// Builds a message that passes the filing checks, so a test can break one field at a time. The
// 29-byte reason is the shortest one accepted, as 28 bytes are refused below, and two envelopes
// are the minimum for this committee.
MsgReport ReportMsg(const std::string& intent, const std::string& reporter = kReporter) {
  MsgReport m;
  m.Reporter = reporter;
  m.IntentId = intent;
  m.EncryptedReason = core::Bytes(29, 0x01);
  m.Envelopes = {Envelope(kMembers[0]), Envelope(kMembers[1])};
  return m;
}

// Reads through a new context on each call, so a test sees the state left by the last transaction.
// The second half of the answered pair is dropped.
ReportDeposit DepositOf(TestChain& chain, const std::string& reporter = kReporter) {
  chain::Context ctx = chain.Ctx();
  return chain.module.keeper().GetDeposit(ctx, reporter)->first;
}

// Expects exactly a filing's answer in the first response. It uses EXPECT because the ASSERT
// macros return without a value and do not compile in a function that returns one.
std::string FirstReportId(const chain::TxResult& r) {
  MsgReportResponse resp;
  EXPECT_TRUE(proto::UnmarshalFresh(resp, r.responses.at(0).Value).has_value());
  return resp.Report.ReportId;
}

class ReportsFixture : public ::testing::Test {
 protected:
  // Gives every test four reportable intents, 1 to 4, and a reporter with 10000 coins but no
  // deposit yet; tests that file must deposit first.
  void SetUp() override {
    ASSERT_TRUE(chain.Start().has_value());
    for (uint8_t b = 1; b <= 4; ++b) chain.storage.Put(Id(b), LiveDeal(), Receipts());
    chain.Fund(0x51, 10000);
  }
  TestChain chain;
};

// Follows one stake through its whole life: refused amounts, deposit, lock by a report, release by
// withdrawing that report, and redemption. The steps build on each other, so their order matters.
TEST_F(ReportsFixture, DepositLockWithdrawAndStakeRules) {
  EXPECT_EQ(chain.Run(kT0 + 1, Deposit(1500)).log,
            "stake must be a multiple of 1000, got 1500: invalid request");
  EXPECT_EQ(chain.Run(kT0 + 1, Deposit(0)).log, "amount must be positive: invalid request");
  ASSERT_EQ(chain.Run(kT0 + 2, Deposit(1000)).code, 0u);
  // The deposit moves coins from the reporter to the module account: 10000 - 1000 leaves 9000.
  EXPECT_EQ(chain.ModuleBalance(), 1000);
  EXPECT_EQ(chain.Balance(Account(0x51)), 9000);

  auto filed = chain.Run(kT0 + 3, ReportMsg(IdText(1)));
  ASSERT_EQ(filed.code, 0u) << filed.log;
  const std::string id = FirstReportId(filed);
  EXPECT_EQ(id.substr(0, 4), "rep_");
  ReportDeposit d = DepositOf(chain);
  // Filing moves 100 from available to locked inside the ledger: 900 + 100 is still the 1000
  // deposited.
  EXPECT_EQ(d.Available->str(), "900");
  EXPECT_EQ(d.Locked->str(), "100");
  EXPECT_EQ(chain.Run(kT0 + 4, ReportMsg(IdText(1))).code, kErrDuplicateReport);

  MsgWithdrawReportStake w;
  w.Reporter = kReporter;
  w.Amount = core::BigInt(900);
  // The 900 asked for are available, yet the pending report blocks redemption. This check comes
  // before the whole-stake rule, because the same amount gets the other text once the report is
  // withdrawn.
  EXPECT_EQ(chain.Run(kT0 + 5, w).log,
            "1 pending reports must be resolved before the stake can be redeemed: invalid request");

  MsgWithdrawReport wr;
  wr.Reporter = kReporter;
  wr.ReportId = id;
  ASSERT_EQ(chain.Run(kT0 + 6, wr).code, 0u);
  // A report can be withdrawn once; it has left the pending state, so the second try is refused
  // and cannot release the lock twice.
  EXPECT_EQ(chain.Run(kT0 + 7, wr).code, kErrReportNotPending);
  w.Amount = core::BigInt(900);
  // The withdrawn report gave its 100 back, so 1000 are available again and a partial redemption
  // of 900 is refused.
  EXPECT_EQ(chain.Run(kT0 + 8, w).log,
            "redeem the whole stake: available 1000, requested 900: invalid request");
  w.Amount = core::BigInt(1000);
  ASSERT_EQ(chain.Run(kT0 + 9, w).code, 0u);
  // The round trip costs the reporter nothing: the account is back at its starting balance and the
  // module account is empty.
  EXPECT_EQ(chain.Balance(Account(0x51)), 10000);
  EXPECT_EQ(chain.ModuleBalance(), 0);
}

// Two letter cases of one intent id are one intent for reports too: the second is a duplicate,
// and a resolution under the other case settles the report.
TEST_F(ReportsFixture, IntentIdOfEitherCaseIsOneReportTarget) {
  ASSERT_EQ(chain.Run(kT0 + 1, Deposit(1000)).code, 0u);
  // An id whose hex text has letters; one made of digits alone would read the same in both cases
  // and prove nothing.
  const IntentId id = Id(0xef);
  chain.storage.Put(id, LiveDeal(), Receipts());
  std::string upper = core::HexEncode(id);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Files with the upper-case text, then repeats and resolves with the lower-case one, so both the
  // duplicate check and the resolution have to bring the two forms together.
  auto filed = chain.Run(kT0 + 2, ReportMsg(upper));
  ASSERT_EQ(filed.code, 0u) << filed.log;
  EXPECT_EQ(chain.Run(kT0 + 3, ReportMsg(core::HexEncode(id))).code, kErrDuplicateReport);
  MsgResolveReports resolve;
  resolve.Committee = kCommittee;
  resolve.IntentId = core::HexEncode(id);
  auto res = chain.Run(kT0 + 4, resolve);
  MsgResolveReportsResponse resp;
  ASSERT_TRUE(proto::UnmarshalFresh(resp, res.responses.at(0).Value).has_value());
  // The count is what proves the match: a resolution that finds no report also ends with code 0.
  EXPECT_EQ(resp.Resolved, 1u);
}

// The capacity of one stake unit is ten pending reports; the eleventh is refused.
TEST_F(ReportsFixture, CapacityAndEnvelopeRules) {
  ASSERT_EQ(chain.Run(kT0 + 1, Deposit(1000)).code, 0u);
  // The fixture stores intents 1 to 4; these add 5 to 15, so that the intents used below exist and
  // a refusal cannot come from a missing one.
  for (uint8_t b = 5; b <= 15; ++b) chain.storage.Put(Id(b), LiveDeal(), Receipts());
  for (uint8_t b = 1; b <= 10; ++b) {
    // Each report locks 100, so ten of them use up the deposit of 1000. Adding b to the time gives
    // every filing its own later block time.
    ASSERT_EQ(chain.Run(kT0 + 1 + b, ReportMsg(IdText(b))).code, 0u) << int(b);
  }
  // Intent 11 exists and has no report yet, which leaves the used-up capacity as the reason for
  // the refusal.
  EXPECT_EQ(chain.Run(kT0 + 20, ReportMsg(IdText(11))).code, kErrTooManyReports);

  struct EnvelopeCase {
    std::vector<ReportKeyEnvelope> envelopes;
    std::string log;
  };
  ReportKeyEnvelope bad_key = Envelope(kMembers[1]);
  // 64 hex characters are 32 bytes, one short of a 33-byte compressed key.
  bad_key.EphemeralPublicKey = std::string(64, 'a');
  // The cases also fix the order of the checks. Seventeen copies for one member give "too many",
  // not "duplicate", so the upper limit is tested first. A single envelope for a stranger gives
  // "not a committee member", not "at least 2", so the recipients are checked before the minimum
  // count.
  const std::vector<EnvelopeCase> cases = {
      {{}, "at least one committee key envelope is required: invalid request"},
      {std::vector<ReportKeyEnvelope>(17, Envelope(kMembers[0])),
       "too many key envelopes: 17: invalid request"},
      {{Envelope(kMembers[0])}, "at least 2 envelopes are required for this committee: invalid request"},
      {{Envelope(kMembers[0]), Envelope(kMembers[0])},
       "duplicate envelope for " + kMembers[0] + ": invalid request"},
      {{Envelope(Bech32(0x77))},
       "envelope recipient \"" + Bech32(0x77) + "\" is not a committee member: invalid request"},
      {{Envelope(kMembers[0]), bad_key},
       "ephemeral_public_key must be a 33-byte compressed key: invalid request"},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.log);
    // The reporter still has ten pending reports here, so getting an envelope error instead of
    // "too many pending reports" shows that the envelopes are checked before the capacity.
    MsgReport m = ReportMsg(IdText(12));
    m.Envelopes = c.envelopes;
    EXPECT_EQ(chain.Run(kT0 + 30, m).log, c.log);
  }
}

// Every refusal of filing, withdrawing and resolving, each with its exact text, and none of them
// touches the reporter's stake.
TEST_F(ReportsFixture, RefusalsInTheirOrderWithTheirTexts) {
  // This one deposit stays wholly available until the accepted case at the end of the table, which
  // lets the loop compare it with 1000 after each refusal.
  ASSERT_EQ(chain.Run(kT0 + 1, Deposit(1000)).code, 0u);
  StorageIntent terminating = LiveDeal();
  // Storage status 5 is also what the fake's DeleteIntentForGovernance sets. Filing treats 5 and 6
  // alike and answers that the intent is already deleted.
  terminating.storage_status = 5;
  chain.storage.Put(Id(0x21), terminating);
  StorageIntent deleted = LiveDeal();
  deleted.storage_status = 6;
  chain.storage.Put(Id(0x22), deleted);
  chain.storage.Put(Id(0x23), LiveDeal(3));  // under governance deletion
  // Stored without receipts, and the last case still files on it, so filing does not depend on the
  // intent having receipts.
  chain.storage.Put(Id(0x24), LiveDeal(1));  // frozen intents may be reported
  struct Case {
    const char* name;
    // Changes a message that would otherwise be accepted, so the refusal comes from this one edit.
    std::function<void(MsgReport&)> edit;
    std::string log;  // empty: filed
  };
  const std::string invalid = ": invalid request";
  const Case cases[] = {
      {"no intent id", [](MsgReport& m) { m.IntentId.clear(); }, "intent_id is required" + invalid},
      {"reason too short", [](MsgReport& m) { m.EncryptedReason.resize(28); },
       "encrypted_reason is too short" + invalid},
      {"reason above the limit", [](MsgReport& m) { m.EncryptedReason.resize(4097); },
       "encrypted_reason is 4097 bytes, above the 4096 limit" + invalid},
      {"envelope algorithm", [](MsgReport& m) { m.Envelopes[1].Algorithm = "AES-128"; },
       "unsupported envelope algorithm \"AES-128\"" + invalid},
      {"envelope salt", [](MsgReport& m) { m.Envelopes[1].Salt = "abcd"; },
       "salt must be 16 bytes hex" + invalid},
      {"envelope nonce", [](MsgReport& m) { m.Envelopes[1].Nonce.clear(); },
       "envelope nonce and encrypted_data_key are required" + invalid},
      {"unknown intent", [](MsgReport& m) { m.IntentId = IdText(0x99); },
       IdText(0x99) + ": intent not found"},
      {"intent id that is no id", [](MsgReport& m) { m.IntentId = "xyz"; },
       "xyz: intent not found"},
      {"terminating intent", [](MsgReport& m) { m.IntentId = IdText(0x21); },
       "intent is already deleted"},
      {"deleted intent", [](MsgReport& m) { m.IntentId = IdText(0x22); },
       "intent is already deleted"},
      {"intent under governance deletion", [](MsgReport& m) { m.IntentId = IdText(0x23); },
       "intent is already deleted"},
      {"reporter without a deposit", [](MsgReport& m) { m.Reporter = Bech32(0x52); },
       "too many pending reports"},
      {"a reason of exactly the limit on a frozen intent",
       [](MsgReport& m) {
         m.IntentId = IdText(0x24);
         // 4096 bytes are accepted while the 4097 of an earlier case are refused, so the limit
         // itself is allowed.
         m.EncryptedReason.resize(4096);
       },
       ""},
  };
  // Incremented before each use, so the first case runs at kT0 + 11 and no two transactions in
  // this test share a time.
  int64_t t = kT0 + 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgReport m = ReportMsg(IdText(1));
    c.edit(m);
    auto r = chain.Run(++t, m);
    // The accepted case has to stay last in the table: it locks 100, and a refusal after it would
    // find 900 available where 1000 are expected.
    if (c.log.empty()) {
      EXPECT_EQ(r.code, 0u) << r.log;
      continue;
    }
    EXPECT_EQ(r.log, c.log);
    // Reads the deposit of kReporter even when the case files for another account, so it also
    // shows that a stranger's refused report leaves this stake alone.
    EXPECT_EQ(DepositOf(chain).Available->str(), "1000");
  }

  // The message layer refuses a signer that is no address before the keeper; the keeper's own
  // check refuses it too.
  {
    // Calls the keeper directly, because through the driver these signers would be turned away
    // before reaching the check meant here.
    chain::Context ctx = chain.Ctx();
    const MsgReport m = ReportMsg(IdText(1));
    for (const char* reporter : {"", "cosmos1nothing"}) {
      SCOPED_TRACE(reporter);
      auto r = chain.module.keeper().Report(ctx, reporter, m.IntentId, m.EncryptedReason,
                                            m.Envelopes);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "invalid reporter" + invalid);
    }
  }

  MsgWithdrawReport withdraw;
  withdraw.Reporter = kReporter;
  // Has the look of a report id, but no such report is stored, so the lookup is what fails.
  withdraw.ReportId = "rep_0000000000000000";
  EXPECT_EQ(chain.Run(++t, withdraw).log, "report not found");
  // Files a real pending report on intent 2. It is needed for the ownership check, since an
  // unknown id is answered with "report not found" instead.
  auto filed = chain.Run(++t, ReportMsg(IdText(2)));
  ASSERT_EQ(filed.code, 0u) << filed.log;
  withdraw.ReportId = FirstReportId(filed);
  // The report exists and is pending, so the difference in owner is what gets the withdrawal
  // refused.
  withdraw.Reporter = Bech32(0x52);
  EXPECT_EQ(chain.Run(++t, withdraw).log, "not the report owner: not authorized");

  MsgResolveReports resolve;
  resolve.Committee = kCommittee;
  // The committee is right here and the intent id is still empty, so the missing id is the reason
  // given.
  EXPECT_EQ(chain.Run(++t, resolve).log, "intent_id is required" + invalid);
  resolve.IntentId = IdText(2);
  // A member's own address is not enough: the message has to carry the committee's address.
  resolve.Committee = kMembers[0];
  EXPECT_EQ(chain.Run(++t, resolve).log, "committee address mismatch: not authorized");
  // An intent without pending reports settles nothing and is no refusal.
  resolve.Committee = kCommittee;
  resolve.IntentId = IdText(3);
  auto none = chain.Run(++t, resolve);
  EXPECT_EQ(none.code, 0u) << none.log;
}

// Filing is refused while reporting is not enabled (no report stake).
TEST(ModerationReportTest, ReportingDisabledRefusesFiling) {
  // Builds its own chain instead of using the fixture, because the changed parameters have to be
  // given to Start.
  TestChain chain;
  moderation::v1::Params p = TestParams();
  p.ReportStake = core::BigInt(0);
  ASSERT_TRUE(chain.Start(p).has_value());
  chain.storage.Put(Id(1), LiveDeal(), Receipts());
  // Nothing was deposited, yet the answer is not the "too many pending reports" that a reporter
  // without a deposit gets elsewhere, so the switch is checked before the capacity.
  EXPECT_EQ(chain.Run(kT0 + 1, ReportMsg(IdText(1))).log, "reporting is not enabled");
}

// Resolution without refund burns the stake; with refund it goes back to available; a
// reporter without a deposit record is paid out of the module account.
TEST_F(ReportsFixture, ResolveBurnsOrRefunds) {
  // Deposits 1000 and files two reports, which leaves 800 available and 200 locked before the
  // first resolution.
  ASSERT_EQ(chain.Run(kT0 + 1, Deposit(1000)).code, 0u);
  ASSERT_EQ(chain.Run(kT0 + 2, ReportMsg(IdText(1))).code, 0u);
  ASSERT_EQ(chain.Run(kT0 + 3, ReportMsg(IdText(2))).code, 0u);
  MsgResolveReports burn;
  burn.Committee = kCommittee;
  burn.IntentId = IdText(1);
  // Neither Uphold nor RefundStake is set on this message, so the locked 100 are burned and not
  // returned.
  auto res = chain.Run(kT0 + 4, burn);
  ASSERT_EQ(res.code, 0u) << res.log;
  MsgResolveReportsResponse resp;
  ASSERT_TRUE(proto::UnmarshalFresh(resp, res.responses.at(0).Value).has_value());
  EXPECT_EQ(resp.Resolved, 1u);
  // The burned 100 leave the module account, 1000 - 100 = 900, and the ledger agrees: 800
  // available plus 100 still locked for intent 2.
  EXPECT_EQ(chain.ModuleBalance(), 900);
  EXPECT_EQ(DepositOf(chain).Locked->str(), "100");
  EXPECT_EQ(DepositOf(chain).Available->str(), "800");
  EXPECT_EQ(chain.Run(kT0 + 5, burn).code, 0u);  // nothing pending: 0, no error

  MsgResolveReports refund = burn;
  refund.IntentId = IdText(2);
  refund.Uphold = true;
  refund.RefundStake = true;
  ASSERT_EQ(chain.Run(kT0 + 6, refund).code, 0u);
  // The refund moves the lock back within the ledger, 800 + 100 = 900, so the module balance below
  // stays at 900.
  EXPECT_EQ(DepositOf(chain).Available->str(), "900");
  EXPECT_EQ(DepositOf(chain).Locked->str(), "0");
  EXPECT_EQ(chain.ModuleBalance(), 900);

  // A genesis-style report of a reporter without a deposit: refund pays the account.
  const std::string other = Bech32(0x52);
  Report r;
  r.ReportId = "rep_genesis";
  r.Reporter = other;
  r.IntentId = IdText(3);
  r.Stake = core::BigInt(100);
  r.Status = "pending";
  r.StakeStatus = "locked";
  {
    // Stores the report through the keeper and not by a filing, so no deposit is made and no coins
    // come in for its stake of 100.
    chain::Context ctx = chain.Ctx();
    ASSERT_TRUE(chain.module.keeper().SetReport(ctx, r).has_value());
  }
  // The stake of the pending report shows as locked even though this reporter made no deposit.
  EXPECT_EQ(DepositOf(chain, other).Locked->str(), "100");
  refund.IntentId = IdText(3);
  ASSERT_EQ(chain.Run(kT0 + 7, refund).code, 0u);
  // With no deposit record to credit, the 100 are paid out to the account itself, and the module
  // balance drops from 900 to 800.
  EXPECT_EQ(chain.Balance(Account(0x52)), 100);
  EXPECT_EQ(chain.ModuleBalance(), 800);
}

// Payloads are cleared at their expiry, at most 200 a block, and the report stays.
// A payload TTL whose end would pass the 64-bit range refuses the report before anything is
// written: no report, the stake as it was.
TEST_F(ReportsFixture, APayloadTtlThatOverflowsTheTimeIsRefused) {
  ASSERT_EQ(chain.Run(kT0 + 1, Deposit(1000)).code, 0u);
  const int64_t now = kT0 + 2;
  // The smallest TTL that no longer fits: now + huge is exactly one past the 64-bit maximum.
  // Subtracting now before adding 1 keeps this expression itself in range.
  const int64_t huge = std::numeric_limits<int64_t>::max() - now + 1;
  {
    chain::Context ctx = chain.Ctx();
    // Changes the TTL after the deposit. SetParams accepts the huge value, so the refusal has to
    // come from the filing.
    Params p = *chain.module.keeper().GetParams(ctx);
    p.ReportPayloadTtlSeconds = huge;
    ASSERT_TRUE(chain.module.keeper().SetParams(ctx, p).has_value());
  }
  // Taken before the filing, so that the comparison below shows no stake was locked by the refused
  // report.
  const ReportDeposit before = DepositOf(chain);
  auto filed = chain.Run(now, ReportMsg(IdText(1)));
  EXPECT_EQ(filed.code, kErrInvalidRequest);
  EXPECT_EQ(filed.log, "report_payload_ttl_seconds of " + std::to_string(huge) +
                           " seconds from unix " + std::to_string(now) +
                           " overflows the time: invalid request");
  const ReportDeposit after = DepositOf(chain);
  EXPECT_EQ(after.Available->str(), before.Available->str());
  EXPECT_EQ(after.Locked->str(), before.Locked->str());
  EXPECT_EQ(chain.Run(now + 1, ReportMsg(IdText(1))).code, kErrInvalidRequest);  // still refused
}

// Checks the sweep twice: first through blocks, at the second before the expiry and at the expiry
// itself, then by direct calls with more due entries than one pass takes.
TEST_F(ReportsFixture, PayloadSweep) {
  ASSERT_EQ(chain.Run(kT0 + 1, Deposit(1000)).code, 0u);
  auto filed = chain.Run(kT0 + 2, ReportMsg(IdText(1)));
  const std::string id = FirstReportId(filed);
  // The expiry counts from the block time of the filing, kT0 + 2, and not from the deposit.
  const int64_t due = kT0 + 2 + TestParams().ReportPayloadTtlSeconds;
  chain.Block(due - 1);
  chain::Context ctx = chain.Ctx();
  EXPECT_FALSE((*chain.module.keeper().GetReport(ctx, id))->Envelopes.empty());
  // A block time equal to the expiry is enough to clear the payload; it need not be later.
  auto block = chain.Block(due);
  ctx = chain.Ctx();
  // The first dereference opens the result and the second the optional report inside it, so this
  // line relies on the report still being stored.
  const Report r = **chain.module.keeper().GetReport(ctx, id);
  EXPECT_TRUE(r.Envelopes.empty());
  EXPECT_TRUE(r.EncryptedReason.empty());
  EXPECT_EQ(r.PayloadExpiresAtUnix, 0);
  // Clearing the payload does not settle the report; it remains pending without its reason and
  // envelopes.
  EXPECT_EQ(r.Status, "pending");
  ASSERT_FALSE(block.begin_block_events.empty());
  EXPECT_EQ(block.begin_block_events.back().type, "ostrel.moderation.payload_cleared");

  // 250 due entries: 200, then 50.
  for (int i = 0; i < 250; ++i) {
    Report q;
    q.ReportId = "rep_" + std::to_string(1000 + i);
    // Ten seconds past the block just run, so that block could not have swept these. The withdrawn
    // status shows that the sweep does not depend on a report being pending.
    q.PayloadExpiresAtUnix = due + 10;
    q.Status = "withdrawn";
    q.EncryptedReason = {1};
    ASSERT_TRUE(chain.module.keeper().SetReport(ctx, q).has_value());
    // The expiry queue has its own call besides SetReport, and the sweep counts below rely on
    // these 250 staged entries.
    ASSERT_TRUE(chain.module.keeper().stagePayloadExpiry(ctx, q).has_value());
  }
  // A limit of 0, like the -1 below, falls back to the cap of 200. The 250 entries go as 200, then
  // 50, then 0, so a swept entry is not counted again.
  EXPECT_EQ(*chain.module.keeper().ExpireReportPayloads(ctx, due + 10, 0), 200);
  EXPECT_EQ(*chain.module.keeper().ExpireReportPayloads(ctx, due + 10, -1), 50);
  EXPECT_EQ(*chain.module.keeper().ExpireReportPayloads(ctx, due + 10, 0), 0);
}

// A list longer than its limit answers the newest entries, not the first ones in key order.
TEST_F(ReportsFixture, ListsAnswerTheNewest) {
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  // Starting at 1000 keeps every suffix at four digits, 1000 to 1249, so that the text order of
  // the ids is also their order in time. The test needs this to tell the newest entries from the
  // first keys.
  for (int i = 0; i < 250; ++i) {
    ModerationRecord r;
    // Later keys are newer: the first 200 in key order are the oldest.
    r.IntentId = "intent-" + std::to_string(1000 + i);
    r.Status = "blocked";
    r.Action = "block";
    r.CreatedAtUnix = kT0 + i;
    ASSERT_TRUE(k.SetRecord(ctx, r).has_value());
  }
  // Covers both ways of listing, without a filter and by status; as all the records are blocked,
  // the two must answer the same.
  for (const std::string status : {"", "blocked"}) {
    SCOPED_TRACE(status);
    auto list = *k.ListRecords(ctx, status, 0);
    // Limit 0 means the default of 200, so the newest 200 of 250 remain: times kT0 + 249 down to
    // kT0 + 50.
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front().CreatedAtUnix, kT0 + 249);
    EXPECT_EQ(list.back().CreatedAtUnix, kT0 + 50);
  }
  // The status filter is matched letter for letter, and an unknown status gives an empty list, not
  // an error.
  EXPECT_EQ(k.ListRecords(ctx, "Blocked", 0)->size(), 0u);
  for (int i = 0; i < 3; ++i) {
    Report q;
    q.ReportId = "rep_" + std::to_string(i);
    q.IntentId = "x";
    q.CreatedAtUnix = kT0 + 10 + i;
    ASSERT_TRUE(k.SetReport(ctx, q).has_value());
  }
  // Two of three reports fit the limit, so the oldest, rep_0, is left out.
  auto two = *k.ReportsByIntent(ctx, "x", 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].ReportId, "rep_2");
  EXPECT_EQ(two[1].ReportId, "rep_1");
}

}  // namespace
}  // namespace zelk::ostrel::testing

namespace zelk::ostrel::testing {
namespace {

using namespace moderation::v1;

// Sends the request by its method path and decodes the answer if the query succeeded and an output
// is given; otherwise the output is left as it was. Resp cannot be deduced from a null pointer, so
// the callers that pass nullptr name it themselves.
template <typename Resp, typename Req>
chain::QueryAnswer AskQuery(TestChain& chain, std::string_view method, const Req& req,
                            Resp* out) {
  chain::QueryAnswer a = chain.driver->Query(
      std::string("/zelk.moderation.v1.Query/") + std::string(method), *req.Marshal());
  if (a.code == chain::kGrpcOk && out != nullptr) {
    EXPECT_TRUE(proto::UnmarshalFresh(*out, a.value).has_value());
  }
  return a;
}

// The queries: parameters, a record under either letter case of its id, the refusals with the
// asked id as detail, and the stake of an account that never deposited.
TEST(ModerationQueryTest, Answers) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain.storage.Put(Id(0xcd), LiveDeal(), Receipts());
  // The freeze supplies what the later queries look for: a record with status "active" and a
  // blacklist entry with action "freeze".
  ASSERT_EQ(chain.Run(kT0 + 1, FreezeMsg(IdText(0xcd))).code, 0u);

  QueryParamsResponse params;
  ASSERT_EQ(AskQuery(chain, "Params", QueryParamsRequest{}, &params).code, chain::kGrpcOk);
  EXPECT_EQ(params.Params.Committee, kCommittee);
  EXPECT_EQ(params.Params.Authority, kAuthority);

  std::string upper = IdText(0xcd);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  QueryRecordRequest rq;
  // The freeze was sent with the other letter case, so finding the record shows that the query
  // brings the id to one form first.
  rq.IntentId = upper;
  QueryRecordResponse record;
  ASSERT_EQ(AskQuery(chain, "Record", rq, &record).code, chain::kGrpcOk);
  EXPECT_EQ(record.Record.Status, "active");

  rq.IntentId = "";
  auto missing = AskQuery<QueryRecordResponse>(chain, "Record", rq, nullptr);
  ASSERT_TRUE(missing.error.has_value());
  // Compares the kind of the error and not its text; the missing report below is checked by its
  // text, which starts with the id asked for.
  EXPECT_TRUE(missing.error->Is(ErrorKindOf(kErrNoRecord)));
  QueryReportRequest rr;
  rr.ReportId = "rep_0000000000000000";
  auto no_report = AskQuery<QueryReportResponse>(chain, "Report", rr, nullptr);
  ASSERT_TRUE(no_report.error.has_value());
  EXPECT_EQ(no_report.error->Text(), "rep_0000000000000000: report not found");

  QueryRecordsRequest active;
  active.Status = "active";
  QueryRecordsResponse records;
  ASSERT_EQ(AskQuery(chain, "Records", active, &records).code, chain::kGrpcOk);
  EXPECT_EQ(records.Records.size(), 1u);
  QueryBlacklistResponse blacklist;
  ASSERT_EQ(AskQuery(chain, "Blacklist", QueryBlacklistRequest{}, &blacklist).code,
            chain::kGrpcOk);
  ASSERT_EQ(blacklist.Entries.size(), 1u);
  EXPECT_EQ(blacklist.Entries[0].Action, "freeze");

  QueryReportStakeRequest sr;
  sr.Reporter = Bech32(0x99);
  QueryReportStakeResponse stake;
  ASSERT_EQ(AskQuery(chain, "ReportStake", sr, &stake).code, chain::kGrpcOk);
  // Checks the raw bytes, since decoding could hide the difference between an absent field and a
  // zero. Each half is a protobuf tag, the length 1 and 0x30, the character "0": both amounts are
  // sent as "0" and not left out.
  EXPECT_EQ(core::HexEncode(*stake.Marshal()), "0a0130" "120130");
}

}  // namespace
}  // namespace zelk::ostrel::testing
