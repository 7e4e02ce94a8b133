/*
 * Exercises the upload-session record rules and the store functions that keep a session and its
 * index rows in step. The rule tests call the checks directly. The store tests each build a
 * KeeperFixture, change sessions through its keeper and then look at raw keys in the same store,
 * so an index row is checked apart from the record it belongs to. Time comes from the context and
 * the arguments: a test that passes an expiry takes a second context from the same fixture and
 * still sees the earlier rows. Refusals are compared by their exact text, so rewording an error
 * breaks these tests.
 */
#include "x/storage/keeper/upload/sessions/session_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/status_of.h"
#include "x/storage/keeper/core/keys/session_keys.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/upload/sessions/session_rules.h"
#include "x/storage/keeper/upload/sessions/tests/session_sample.h"

namespace zelk::storage::keeper {
namespace {

using testing::Addr;
using testing::KeeperFixture;
using testing::kNow;

// Created at kNow, the time of a default `f.Ctx()`. Create refuses a session whose creation time
// is not the context's, so the two have to agree.
UploadSession Fresh(const Address& owner = Addr(0x11)) { return SampleSession(owner, kNow); }

// Sets the flag and the hash together, since the record check refuses either one without the
// other. The session is taken by value, so the caller's copy keeps no reference.
UploadSession WithRef(UploadSession s, std::string_view ref) {
  s.HasClientRef = true;
  s.ClientRefHash = UploadSessionClientRefHash(ref);
  return s;
}

// Every row under the sessions' prefix, in key order.
std::vector<std::pair<core::Bytes, core::Bytes>> SessionRows(KeeperFixture& f) {
  return f.Rows(core::Bytes{prefix::kUploadSessions});
}

// A failed read counts as absent, the same as a missing key.
bool Has(KeeperFixture& f, const core::Bytes& key) {
  auto v = f.Store().Get(key);
  return v && v->has_value();
}

// Runs ValidateUploadSession over a table of single departures from a valid record, with no keeper
// involved.
TEST(UploadSessionRulesTest, RecordCheck) {
  struct Case {
    const char* name;
    std::function<void(UploadSession&)> edit;
    std::string error;  // empty: valid
  };
  // Limits are tried on both sides. A lifetime of 30 * 86,400 = 2,592,000 seconds passes and
  // 2,592,001 fails; 10000 planned intents pass, while 0 and 10001 fail.
  const std::vector<Case> cases = {
      {"fresh", [](UploadSession&) {}, ""},
      {"status 0", [](UploadSession& s) { s.Status = 0; },
       "upload session record is invalid: status 0"},
      {"status 5", [](UploadSession& s) { s.Status = 5; },
       "upload session record is invalid: status 5"},
      {"lifetime of 30 days", [](UploadSession& s) { s.ExpiresUnix = kNow + 2'592'000; }, ""},
      {"lifetime a second longer", [](UploadSession& s) { s.ExpiresUnix = kNow + 2'592'001; },
       "upload session record is invalid: invalid timestamps or lifetime"},
      {"expiry at creation", [](UploadSession& s) { s.ExpiresUnix = kNow; },
       "upload session record is invalid: invalid timestamps or lifetime"},
      {"negative close time", [](UploadSession& s) { s.ClosedAtUnix = -1; },
       "upload session record is invalid: invalid timestamps or lifetime"},
      {"planned 0", [](UploadSession& s) { s.PlannedIntents = 0; },
       "upload session record is invalid: intent counts planned=0 total=0 open=0"},
      {"planned 10001", [](UploadSession& s) { s.PlannedIntents = 10001; },
       "upload session record is invalid: intent counts planned=10001 total=0 open=0"},
      {"planned 10000", [](UploadSession& s) { s.PlannedIntents = 10000; }, ""},
      {"more open than created",
       [](UploadSession& s) {
         // One intent created stays within the three planned, so the refusal can only come from
         // two open against one created.
         s.IntentCount = 1;
         s.OpenIntents = 2;
       },
       "upload session record is invalid: intent counts planned=3 total=1 open=2"},
      {"hash without flag", [](UploadSession& s) { s.ClientRefHash[0] = 1; },
       "upload session record is invalid: client-ref hash/flag mismatch"},
      {"flag without hash", [](UploadSession& s) { s.HasClientRef = true; },
       "upload session record is invalid: client-ref hash/flag mismatch"},
      {"negative gas budget", [](UploadSession& s) { s.GasBudget = core::BigInt(-1); },
       "upload session record is invalid: gas_budget is negative"},
      {"negative refund", [](UploadSession& s) { s.RefundedGas = core::BigInt(-1); },
       "upload session record is invalid: refunded_gas is negative"},
      {"unset amounts pass", [](UploadSession& s) { s.RefundedFee.reset(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, so that one edit does not carry over into the next.
    UploadSession s = Fresh();
    c.edit(s);
    core::Status got = ValidateUploadSession(s);
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the check fails, so error() is not asked of an
      // accepted record.
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      // ASSERT leaves the test body on failure: error() is then not read from a success, and the
      // remaining cases do not run.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

// A reference has 1 to 64 characters: 64 pass and 65 do not. The empty string is refused here,
// although CreateUploadSession accepts "" as a request without a reference.
TEST(UploadSessionRulesTest, ClientReference) {
  EXPECT_TRUE(ValidClientRef(std::string(64, 'a')));
  EXPECT_TRUE(ValidClientRef("Az09._:-"));
  EXPECT_FALSE(ValidClientRef(std::string(65, 'a')));
  EXPECT_FALSE(ValidClientRef("a/b"));
  EXPECT_FALSE(ValidClientRef("a b"));
  EXPECT_FALSE(ValidClientRef(""));
  // SHA-256("ostrel/storage/session-client-ref" 0x00 "ref-1"), computed with Python's hashlib.
  EXPECT_EQ(core::HexEncode(UploadSessionClientRefHash("ref-1")),
            "67a600c76987ba6f02f4391f0c1a3ee1d1eecd732cbb6f1462787fae6b3f0513");
}

// The first save under an id lays down the record; later saves are compared with what is stored.
// Balances and counts may move, while the budget, the fee snapshot and the expiry may not.
TEST(UploadSessionStoreTest, SaveKeepsImmutableFields) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  Hash id{};
  // Not zero, because a zero id is refused, as the end of this test shows.
  id.fill(7);
  UploadSession s = Fresh();
  ASSERT_TRUE(SetUploadSession(f.keeper, ctx, id, s));
  // Changes only what spending changes: the fee left and the two counters.
  UploadSession spent = s;
  spent.FeeRemaining = core::BigInt(10);
  spent.IntentCount = 1;
  spent.OpenIntents = 1;
  EXPECT_TRUE(SetUploadSession(f.keeper, ctx, id, spent));
  for (auto edit : std::vector<std::function<void(UploadSession&)>>{
           [](UploadSession& x) { x.GasBudget = core::BigInt(1); },
           [](UploadSession& x) { x.FeeSnapshot.FinalizeFee = core::BigInt(1); },
           [](UploadSession& x) { x.ExpiresUnix += 1; },
       }) {
    // Starts from the record stored last, so the edit is the only difference between the two. The
    // longer expiry gives a lifetime of 3601 seconds, well inside the limit, which leaves
    // immutability as the reason for the refusal.
    UploadSession changed = spent;
    edit(changed);
    core::Status got = SetUploadSession(f.keeper, ctx, id, changed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "upload session immutable field cannot change: session " +
                                      core::HexEncode(id));
  }
  // The record itself was accepted above under another id, so the id alone causes this refusal.
  auto zero = SetUploadSession(f.keeper, ctx, Hash{}, s);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "upload session record is invalid: zero session id");
}

// Follows one session through create, expire, close and delete, and checks at which step each
// index row goes. The due row goes at expiry, the gas-account and agent rows at close, and the
// client-reference row only with the record.
TEST(UploadSessionStoreTest, IndexesFollowTheStatus) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  UploadSession s = WithRef(Fresh(), "ref-1");
  s.Agent = Addr(0x33);
  s.GasBudget = core::BigInt(5);
  // Keeps the total equal to the fee budget plus the gas budget: 1000 + 5 = 1005.
  s.TotalLocked = core::BigInt(1005);
  auto made = CreateUploadSession(f.keeper, ctx, s, "ref-1");
  ASSERT_TRUE(made) << made.error().Text();
  const Hash id = made->id;
  // The gas account's address is computed from the session id alone, so the test can rebuild the
  // index key without reading the record.
  const Address gas = UploadSessionGasAccount(id);
  EXPECT_TRUE(Has(f, SessionDueKey(s.ExpiresUnix, id)));
  EXPECT_TRUE(Has(f, SessionGasAccountKey(gas)));
  EXPECT_TRUE(Has(f, SessionAgentKey(s.Agent, id)));
  EXPECT_TRUE(Has(f, SessionClientRefKey(s.Owner, s.ClientRefHash)));

  // One second past the expiry, because a session is not yet due at the expiry second itself.
  chain::Context later = f.Ctx(s.ExpiresUnix + 1);
  ASSERT_TRUE(ExpireUploadSession(f.keeper, later, id, s.ExpiresUnix + 1));
  // Without this removal the sweep would keep finding a session that has already expired.
  EXPECT_FALSE(Has(f, SessionDueKey(s.ExpiresUnix, id)));
  EXPECT_TRUE(Has(f, SessionGasAccountKey(gas)));  // kept until closed
  EXPECT_TRUE(Has(f, SessionAgentKey(s.Agent, id)));

  // Closing is accepted from the expired status too, not just from the active one.
  ASSERT_TRUE(CloseUploadSession(f.keeper, later, id, s.ExpiresUnix + 1));
  EXPECT_FALSE(Has(f, SessionGasAccountKey(gas)));
  EXPECT_FALSE(Has(f, SessionAgentKey(s.Agent, id)));
  EXPECT_TRUE(Has(f, SessionClientRefKey(s.Owner, s.ClientRefHash)));  // bound for good
  auto stored = GetUploadSession(f.keeper, later, id);
  // A closed session is still stored and can be read, with its close time recorded, until it is
  // deleted.
  ASSERT_TRUE(stored && stored->found);
  EXPECT_EQ(stored->value.Status, kSessionStatusClosed);
  EXPECT_EQ(stored->value.ClosedAtUnix, s.ExpiresUnix + 1);

  // Removes the record and the client-reference row, which frees the reference along with the
  // session it named.
  ASSERT_TRUE(DeleteUploadSession(f.keeper, later, id));
  EXPECT_FALSE(Has(f, UploadSessionKey(id)));
  EXPECT_FALSE(Has(f, SessionClientRefKey(s.Owner, s.ClientRefHash)));
}

// A create that repeats a known client reference has three outcomes: the open session is returned
// for the same request, a different request is refused, and the same request is refused once the
// session has expired.
TEST(UploadSessionStoreTest, CreateRetryReusesOnlyAnOpenSession) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  const UploadSession s = WithRef(Fresh(), "ref-1");
  auto first = CreateUploadSession(f.keeper, ctx, s, "ref-1");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_FALSE(first->reused);

  // Spent since: a retry still matches (the fee budget as first locked).
  auto stored = GetUploadSession(f.keeper, ctx, first->id);
  // Leaves 1 of the 1000 locked, so the stored balance no longer equals the one in the request
  // that is sent again below.
  stored->value.FeeRemaining = core::BigInt(1);
  stored->value.IntentCount = 1;
  ASSERT_TRUE(SetUploadSession(f.keeper, ctx, first->id, stored->value));
  auto again = CreateUploadSession(f.keeper, ctx, s, "ref-1");
  ASSERT_TRUE(again) << again.error().Text();
  // The flag tells the caller that no new session was made; the id is that of the first one.
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->id, first->id);

  UploadSession other = s;
  // 999 against the 1000 first locked makes this a different request under the same reference.
  other.FeeRemaining = core::BigInt(999);
  auto differs = CreateUploadSession(f.keeper, ctx, other, "ref-1");
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().Text(),
            "upload session client_ref already belongs to another session: client_ref \"ref-1\"");

  // Expiry leaves the reference bound, so the request that was reused above is now refused, with a
  // longer text that gives the reason.
  chain::Context later = f.Ctx(s.ExpiresUnix + 1);
  ASSERT_TRUE(ExpireUploadSession(f.keeper, later, first->id, s.ExpiresUnix + 1));
  auto expired = CreateUploadSession(f.keeper, later, s, "ref-1");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Text(),
            "upload session client_ref already belongs to another session: client_ref \"ref-1\" "
            "names a session that is no longer open");
}

// Covers the due list, the sweep built on it, and how both treat index rows that do not fit a
// session.
TEST(UploadSessionStoreTest, DueListAndPlainSweep) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  std::vector<Hash> ids;
  for (int i = 0; i < 3; ++i) {
    UploadSession s = Fresh();
    // Expiries at kNow + 100, + 101 and + 102, so the order of creation is also the order of
    // falling due.
    s.ExpiresUnix = kNow + 100 + i;
    auto made = CreateUploadSession(f.keeper, ctx, s, "");
    ASSERT_TRUE(made) << made.error().Text();
    ids.push_back(made->id);
  }
  // Expiring at `now` is not due yet; one second later it is.
  auto due = DueUploadSessionIDs(f.keeper, ctx, kNow + 101, 0);
  ASSERT_TRUE(due);
  // At kNow + 101 only the first session lies strictly in the past.
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ((*due)[0].id, ids[0]);
  EXPECT_EQ((*due)[0].expires_unix, kNow + 100);
  // A stale due key (no session) is deleted and not counted.
  Hash ghost{};
  // An id that no created session has; its expiry of kNow + 50 puts it ahead of the three real
  // ones.
  ghost.fill(0xEE);
  const uint8_t marker[] = {1};
  ASSERT_TRUE(f.Store().Set(SessionDueKey(kNow + 50, ghost), marker));
  chain::Context later = f.Ctx(kNow + 200);
  // The limit of 2 counts index rows looked at, not sessions expired: the ghost and the first
  // session use it up.
  ExpirySweep sweep = ExpireDueUploadSessions(f.keeper, later, kNow + 200, 2);
  ASSERT_TRUE(sweep.status) << sweep.status.error().Text();
  EXPECT_EQ(sweep.expired, 1u);  // the ghost took one of the two places
  EXPECT_FALSE(Has(f, SessionDueKey(kNow + 50, ghost)));
  // A limit of 0 selects the default rather than no work, so the two sessions left over are both
  // expired.
  ExpirySweep rest = ExpireDueUploadSessions(f.keeper, later, kNow + 200, 0);
  EXPECT_EQ(rest.expired, 2u);
  // Two prefix bytes and two more: far too short to hold a time and an id. The list fails on such
  // a key instead of skipping it.
  const uint8_t bad[] = {prefix::kUploadSessions, prefix::kSessionDue, 0, 1};
  ASSERT_TRUE(f.Store().Set(bad, marker));
  auto broken = DueUploadSessionIDs(f.keeper, later, kNow + 200, 0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(),
            "upload session record is invalid: expiry index key length 4");
}

// Only index rows are laid down, with no sessions behind them: the list reads the index and does
// not look the sessions up.
TEST(UploadSessionStoreTest, DueListLimitDefaultsTo100) {
  KeeperFixture f;
  const uint8_t marker[] = {1};
  for (uint32_t i = 0; i < 130; ++i) {
    Hash id{};
    // 130 values fit in one byte, so the ids differ. The second byte keeps the id of i = 0 from
    // being all zeros.
    id[0] = static_cast<uint8_t>(i);
    id[1] = 1;
    ASSERT_TRUE(f.Store().Set(SessionDueKey(kNow + i, id), marker));
  }
  chain::Context ctx = f.Ctx();
  // All 130 rows are due at kNow + 1000, so only the limit shortens the list.
  auto due = DueUploadSessionIDs(f.keeper, ctx, kNow + 1000, 0);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->size(), 100u);
  // The earliest come first: 100 rows cover kNow + 0 to kNow + 99, and the later 30 are left out.
  EXPECT_EQ(due->back().expires_unix, kNow + 99);
}

// The lookup checks the reference's form before it uses the index, and it repairs the index as it
// reads.
TEST(UploadSessionStoreTest, ClientRefLookup) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  auto bad = GetUploadSessionByClientRef(f.keeper, ctx, Addr(0x11), "a b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "upload session record is invalid: invalid client_ref");
  // An index entry naming a missing session is removed on lookup.
  const Hash ref = UploadSessionClientRefHash("gone");
  Hash missing{};
  missing.fill(3);
  ASSERT_TRUE(f.Store().Set(SessionClientRefKey(Addr(0x11), ref), missing));
  auto gone = GetUploadSessionByClientRef(f.keeper, ctx, Addr(0x11), "gone");
  ASSERT_TRUE(gone);
  // A dangling entry is reported as not found, not as an error. The lookup deletes the row, so
  // this read can write to the store.
  EXPECT_FALSE(gone->found);
  EXPECT_FALSE(Has(f, SessionClientRefKey(Addr(0x11), ref)));
}

// Every refusal of the store's writers, with its exact text: none writes anything.
TEST(UploadSessionStoreTest, RefusalsLeaveTheStoreAsItWas) {
  const std::string invalid = "upload session record is invalid: ";
  const std::string taken = "upload session client_ref already belongs to another session: ";
  // A case works in two steps: `arrange` prepares the store and returns the operation, which runs
  // only after the rows have been recorded.
  struct Case {
    std::string name;
    // Lays down what the case needs and gives the refused operation.
    std::function<std::function<core::Status(chain::Context&)>(KeeperFixture&, chain::Context&)>
        arrange;
    // Empty when the text depends on an id that is not known until the case has been arranged.
    std::string want;
  };
  // A session of 0x11 with the client reference "ref-1", stored; its id.
  const auto stored = [](KeeperFixture& f, chain::Context& ctx) {
    auto made = CreateUploadSession(f.keeper, ctx, WithRef(Fresh(), "ref-1"), "ref-1");
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(made) << made.error().Text();
    return made ? made->id : Hash{};
  };
  // The returned operations outlive the call to `arrange`. They hold the fixture by reference, as
  // it lives for the whole loop pass, and copy the id, which is a local there.
  const std::vector<Case> cases = {
      {"the reference's index names a session of another reference",
       [&](KeeperFixture& f, chain::Context& ctx) {
         const Hash id = stored(f, ctx);
         // The index of "ref-2" points at the session of "ref-1".
         EXPECT_TRUE(f.Store().Set(SessionClientRefKey(Addr(0x11), UploadSessionClientRefHash("ref-2")),
                                   core::Bytes(id.begin(), id.end())));
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           // StatusOf reduces a result to its status, so operations with different result types
           // fit one signature.
           return core::StatusOf(GetUploadSessionByClientRef(f.keeper, c, Addr(0x11), "ref-2"));
         });
       },
       invalid + "client-ref index points to a different session"},
      {"the reference's index holds a short value",
       [&](KeeperFixture& f, chain::Context&) {
         // One byte short of the 32 that a session id takes.
         EXPECT_TRUE(f.Store().Set(SessionClientRefKey(Addr(0x11), UploadSessionClientRefHash("ref-3")),
                                   core::Bytes(31, 7)));
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           return core::StatusOf(GetUploadSessionByClientRef(f.keeper, c, Addr(0x11), "ref-3"));
         });
       },
       invalid + "client-ref index length 31"},
      {"saving a session whose reference another session holds",
       [&](KeeperFixture& f, chain::Context& ctx) {
         const Hash id = stored(f, ctx);
         return std::function<core::Status(chain::Context&)>([&f, id](chain::Context& c) {
           Hash other = id;
           // Flipping the bits of the first byte gives an id that is sure to differ from the
           // holder's.
           other[0] ^= 0xFF;
           return SetUploadSession(f.keeper, c, other, WithRef(Fresh(), "ref-1"));
         });
       },
       ""},  // the text names the holder's id; filled in below
      {"saving a session whose reference index holds a short value",
       [&](KeeperFixture& f, chain::Context&) {
         // The same damage as in the lookup case above, but a save reports it as a reference
         // already taken, not as an invalid record.
         EXPECT_TRUE(f.Store().Set(SessionClientRefKey(Addr(0x11), UploadSessionClientRefHash("ref-4")),
                                   core::Bytes(5, 7)));
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           Hash id{};
           id.fill(0x42);
           return SetUploadSession(f.keeper, c, id, WithRef(Fresh(), "ref-4"));
         });
       },
       taken + "client-ref index length 5"},
      {"a create whose reference hash is not its reference's",
       [&](KeeperFixture& f, chain::Context&) {
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           // The record carries the hash of "ref-5" while the request names "ref-6"; each is valid
           // by itself.
           return core::StatusOf(CreateUploadSession(f.keeper, c, WithRef(Fresh(), "ref-5"), "ref-6"));
         });
       },
       invalid + "client-ref hash/flag does not match request"},
      {"a create with a reference but no flag",
       [&](KeeperFixture& f, chain::Context&) {
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           return core::StatusOf(CreateUploadSession(f.keeper, c, Fresh(), "ref-7"));
         });
       },
       invalid + "client-ref hash/flag does not match request"},
      {"a create of a session that is not fresh",
       [&](KeeperFixture& f, chain::Context&) {
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           UploadSession s = Fresh();
           // One intent created out of three planned passes the record check, so it is create that
           // insists on untouched counters.
           s.IntentCount = 1;
           return core::StatusOf(CreateUploadSession(f.keeper, c, s, ""));
         });
       },
       invalid + "invalid initial session state"},
      {"a create created at another time",
       [&](KeeperFixture& f, chain::Context&) {
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           UploadSession s = Fresh();
           // One second before the context's time. The lifetime becomes 3601 seconds, which is
           // still allowed.
           s.CreatedAtUnix = kNow - 1;
           return core::StatusOf(CreateUploadSession(f.keeper, c, s, ""));
         });
       },
       invalid + "invalid initial session state"},
      {"closing at time 0",
       [&](KeeperFixture& f, chain::Context& ctx) {
         const Hash id = stored(f, ctx);
         return std::function<core::Status(chain::Context&)>(
             [&f, id](chain::Context& c) { return CloseUploadSession(f.keeper, c, id, 0); });
       },
       invalid + "close time must be positive"},
      {"closing a session of an unknown status",
       [&](KeeperFixture& f, chain::Context& ctx) {
         const Hash id = stored(f, ctx);
         // A record of status 5, written as it is.
         auto got = GetUploadSession(f.keeper, ctx, id);
         // Record validation refuses status 5, so the row is encoded and written straight to the
         // store to get it there.
         UploadSession odd = got->value;
         odd.Status = 5;
         auto value = EncodeUploadSession(odd);
         EXPECT_TRUE(value) << (value ? "" : value.error().Text());
         if (value) {
           EXPECT_TRUE(f.Store().Set(UploadSessionKey(id), *value));
         }
         return std::function<core::Status(chain::Context&)>(
             [&f, id](chain::Context& c) { return CloseUploadSession(f.keeper, c, id, kNow); });
       },
       invalid + "cannot close status 5"},
      {"closing a session that is not there",
       [&](KeeperFixture& f, chain::Context&) {
         return std::function<core::Status(chain::Context&)>([&f](chain::Context& c) {
           Hash id{};
           // Not zero, and no session is stored under it in this case's own fixture.
           id.fill(0x99);
           return CloseUploadSession(f.keeper, c, id, kNow);
         });
       },
       "upload session not found"},
      {"expiring at time 0",
       [&](KeeperFixture& f, chain::Context& ctx) {
         const Hash id = stored(f, ctx);
         return std::function<core::Status(chain::Context&)>(
             [&f, id](chain::Context& c) { return ExpireUploadSession(f.keeper, c, id, 0); });
       },
       invalid + "expiry time must be positive"},
      {"expiring a session before its time",
       [&](KeeperFixture& f, chain::Context& ctx) {
         const Hash id = stored(f, ctx);
         return std::function<core::Status(chain::Context&)>([&f, id](chain::Context& c) {
           // Exactly the expiry second: a session is due only when the time given is later than
           // its expiry.
           return ExpireUploadSession(f.keeper, c, id, Fresh().ExpiresUnix);
         });
       },
       invalid + "session is not due for expiry"},
      {"expiring a closed session",
       [&](KeeperFixture& f, chain::Context& ctx) {
         const Hash id = stored(f, ctx);
         // Closed first, so that the time used below, one second past the expiry, cannot be the
         // reason; the status is.
         EXPECT_TRUE(CloseUploadSession(f.keeper, ctx, id, kNow));
         return std::function<core::Status(chain::Context&)>([&f, id](chain::Context& c) {
           return ExpireUploadSession(f.keeper, c, id, Fresh().ExpiresUnix + 1);
         });
       },
       invalid + "session is not due for expiry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own store, so the rows one case damages cannot reach another.
    KeeperFixture f;
    chain::Context ctx = f.Ctx();
    auto op = c.arrange(f, ctx);
    std::string want = c.want;
    if (want.empty()) {
      // Done before the rows are recorded, because this lookup can itself delete a stale row.
      auto holder = GetUploadSessionByClientRef(f.keeper, ctx, Addr(0x11), "ref-1");
      ASSERT_TRUE(holder && holder->found);
      want = taken + "client-ref index points to session " + core::HexEncode(holder->id);
    }
    // Taken after `arrange`, so the case's own rows count as the starting state and only writes by
    // the refused operation would show.
    const auto before = SessionRows(f);
    auto s = op(ctx);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), want);
    // Compares keys and values under the sessions' prefix; rows elsewhere in the store are outside
    // this check.
    EXPECT_EQ(SessionRows(f), before);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper
