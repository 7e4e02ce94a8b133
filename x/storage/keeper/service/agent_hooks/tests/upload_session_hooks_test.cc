// Which upload session a message draws on, whether an agent key may use it, and whether the
// message counts against the key's allowance.
#include "x/storage/keeper/service/agent_hooks/upload_session_hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/encoding/account_address.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/service/agent_hooks/tests/hook_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// Master, agent and gas payer are built from different bytes, so a hook that compared the wrong
// one would turn the passing rows below into refusals.
const Address kMaster = Addr(0x11);
const Address kAgent = Addr(0x22);
const Address kGas = Addr(0x33);
const Hash kSession = CatId(0x5A);
// These two are intent ids, not session ids: the fixture stores the first with a session and the
// second without one.
const Hash kWithSession = CatId(0xA1);
const Hash kWithout = CatId(0xA2);

// Message id fields hold byte strings of any length, which is why the hooks check for 32. This
// copies a whole Hash, so ids made here pass the length check, and the short or long rows build
// their bytes by hand.
core::Bytes B(const Hash& h) { return core::Bytes(h.begin(), h.end()); }

// Stores two intents of the same master but no session record. Tests that look a session up must
// call PutSession first, while the resolving tests pass without one, which shows that resolving
// does not check that the session exists.
class SessionFixture : public HookFixture {
 public:
  SessionFixture() {
    Intent paid = CatalogueIntent(kMaster);
    // The flag and the id must be set together: the hook looks at HasSession first and would
    // answer with an empty string if only SessionID were filled.
    paid.HasSession = true;
    paid.SessionID = kSession;
    PutIntent(kWithSession, paid);
    PutIntent(kWithout, CatalogueIntent(kMaster));
  }
};

TEST(ResolveUploadSessionHook, NamesTheSessionAMessageDrawsOn) {
  struct Case {
    std::string name;
    // A factory rather than a message, because the rows are copied out of a braced list and a
    // unique_ptr cannot be copied.
    std::function<std::unique_ptr<proto::Message>()> msg;
    std::string want;  // the answer, or the error text
    bool ok;
    // Read only for rows with ok false, so successful rows leave it at 0.
    uint32_t code = 0;
  };
  // The outer call fixes the session bytes and the returned lambda builds the message later,
  // inside the loop. The bytes are captured by value because the argument is gone by then.
  auto create = [](core::Bytes session) {
    return [session] {
      auto m = std::make_unique<MsgCreateIntent>();
      m->SessionId = session;
      return std::unique_ptr<proto::Message>(std::move(m));
    };
  };
  auto close = [](core::Bytes session) {
    return [session] {
      auto m = std::make_unique<MsgCloseUploadSession>();
      m->SessionId = session;
      return std::unique_ptr<proto::Message>(std::move(m));
    };
  };
  // The unnamed first argument serves only to deduce Msg: deal(MsgRenewDeal{}, id) yields a
  // factory for MsgRenewDeal, and the value passed is ignored.
  auto deal = []<typename Msg>(Msg, core::Bytes intent) {
    return [intent] {
      auto m = std::make_unique<Msg>();
      m->IntentId = intent;
      return std::unique_ptr<proto::Message>(std::move(m));
    };
  };
  // The expected answer is the same whether the session comes from the message or from its intent,
  // so one string serves both kinds of row.
  const std::string own = AuthId(kSession);
  const std::vector<Case> cases = {
      {"no message", [] { return std::unique_ptr<proto::Message>(); }, "", true},
      {"create without session", create({}), "", true},
      {"create with session", create(B(kSession)), own, true},
      {"create with 31 bytes", create(core::Bytes(31, 1)),
       "session_id must be 32 bytes: invalid request", false, 1101},
      {"create with zero session", create(core::Bytes(32, 0)),
       "session_id must not be zero: invalid request", false, 1101},
      {"close with session", close(B(kSession)), own, true},
      {"close with 33 bytes", close(core::Bytes(33, 1)),
       "session_id must be 32 bytes: invalid request", false, 1101},
      {"batch commit of a session intent", deal(MsgBatchCommit{}, B(kWithSession)), own, true},
      {"finalize of a session intent", deal(MsgFinalizeDeal{}, B(kWithSession)), own, true},
      {"terminate of a session intent", deal(MsgTerminateDeal{}, B(kWithSession)), own, true},
      {"settle of a session intent", deal(MsgSettleDeal{}, B(kWithSession)), own, true},
      {"renew of a session intent", deal(MsgRenewDeal{}, B(kWithSession)), own, true},
      {"renew of an intent without session", deal(MsgRenewDeal{}, B(kWithout)), "", true},
      {"renew of no intent", deal(MsgRenewDeal{}, B(CatId(0xA3))),
       "intent " + core::HexEncode(CatId(0xA3)) + ": intent not found", false, 1102},
      {"batch commit with a short intent id", deal(MsgBatchCommit{}, core::Bytes(31, 1)),
       "intent_id must be 32 bytes: invalid request", false, 1101},
      {"put key envelope", [] { return std::unique_ptr<proto::Message>(new MsgPutKeyEnvelope); },
       "", true},
      {"top up permanent fund",
       [] {
         // The intent named here does have a session, yet the expected answer is empty. The hook
         // goes by message type, so carrying an IntentId is not enough to draw on the intent's
         // session.
         auto m = std::make_unique<MsgTopUpPermanentFund>();
         m->IntentId = B(kWithSession);
         return std::unique_ptr<proto::Message>(std::move(m));
       },
       "", true},
  };
  // One fixture serves all rows because the hook only reads, so no row can affect the next.
  SessionFixture f;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    chain::Context ctx = f.Ctx();
    // Owns the message until the end of the iteration, since the hook receives a bare pointer. The
    // "no message" row makes that pointer null.
    std::unique_ptr<proto::Message> msg = tc.msg();
    auto got = ResolveUploadSession(f.keeper, ctx, msg.get());
    if (tc.ok) {
      // Must be an ASSERT, because the next line reads the value, which a failed result does not
      // have.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, tc.want);
    } else {
      ExpectHookError(got, tc.want, tc.code);
    }
  }
}

TEST(ResolveUploadSessionHook, AStoredZeroSessionIdIsRefused) {
  SessionFixture f;
  Intent broken = CatalogueIntent(kMaster);
  broken.HasSession = true;
  // Replaces the intent that the fixture stored under this id. HasSession is now set while
  // SessionID was not assigned, so the flag promises a session that the id does not name. The hook
  // must report an error here, not the empty answer that means no session.
  f.PutIntent(kWithout, broken);
  MsgSettleDeal m;
  m.IntentId = B(kWithout);
  chain::Context ctx = f.Ctx();
  auto got = ResolveUploadSession(f.keeper, ctx, &m);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "session_id must not be zero: invalid request");
}

// Rows start from a valid session and valid arguments and normally spoil one thing, so the error
// text shows which check refused. The last row spoils two, which pins the order of the checks.
TEST(AuthorizeUploadSessionHook, ChecksSessionOwnerStatusAndAgentInOrder) {
  struct Case {
    std::string name;
    std::function<void(UploadSession&)> change;
    std::string auth_id;
    std::string master;
    std::string agent;
    std::string want;  // "ok" or the error text
    uint32_t code = 0;
  };
  const std::string id = AuthId(kSession);
  const std::string master = Bech32(kMaster);
  const std::string agent = Bech32(kAgent);
  const std::string hex = core::HexEncode(kSession);
  auto same = [](UploadSession&) {};
  std::string upper_id = id;
  // Starts at 8, the length of "session:", so the prefix stays lower-case and only the hex digits
  // change. The row using this id must pass, while the one with an upper-case prefix must fail.
  for (size_t i = 8; i < upper_id.size(); ++i) {
    upper_id[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_id[i])));
  }
  const std::vector<Case> cases = {
      {"active session of the master and agent", same, id, master, agent, "ok"},
      {"expired session", [](UploadSession& s) { s.Status = kSessionStatusExpired; }, id, master,
       agent, "ok"},
      {"upper-case digits", same, upper_id, master, agent, "ok"},
      {"upper-case prefix", same, "SESSION:" + hex, master, agent,
       "not a session ID: invalid request", 1101},
      {"shorter than the prefix", same, "session", master, agent,
       "not a session ID: invalid request", 1101},
      {"no colon", same, "session" + hex, master, agent, "not a session ID: invalid request",
       1101},
      {"63 digits", same, id.substr(0, id.size() - 1), master, agent,
       "invalid session ID: invalid request", 1101},
      {"zero session", same, AuthId(Hash{}), master, agent,
       "session ID must not be zero: invalid request", 1101},
      {"no such session", same, AuthId(CatId(0x5B)), master, agent,
       "upload session " + core::HexEncode(CatId(0x5B)) + " not found: intent not found", 1102},
      {"master not bech32", same, id, "cosmos1bad", agent,
       "invalid master address: " +
           encoding::AccountBytesFromBech32("cosmos1bad").error().Text() + ": invalid request",
       1101},
      {"another master", same, id, Bech32(Addr(0x12)), agent,
       "upload session belongs to another user: invalid request", 1101},
      {"closed", [](UploadSession& s) { s.Status = kSessionStatusClosed; }, id, master, agent,
       "upload session is 2: intent is not in a valid state for this operation", 1103},
      {"cancelled", [](UploadSession& s) { s.Status = kSessionStatusCancelled; }, id, master,
       agent, "upload session is 3: intent is not in a valid state for this operation", 1103},
      {"owner-only session", [](UploadSession& s) { s.Agent = Address{}; }, id, master, agent,
       "upload session is owner-only: invalid request", 1101},
      {"another agent", same, id, master, Bech32(Addr(0x23)),
       "upload session is bound to another agent: invalid request", 1101},
      {"agent not bech32", same, id, master, "agent",
       "upload session is bound to another agent: invalid request", 1101},
      // Status comes before the agent: a closed session of another agent says closed.
      {"closed and another agent", [](UploadSession& s) { s.Status = kSessionStatusClosed; }, id,
       master, Bech32(Addr(0x23)),
       "upload session is 2: intent is not in a valid state for this operation", 1103},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new fixture for each row, because each one stores its own altered session under the same
    // id.
    SessionFixture f;
    UploadSession s = AgentSession(kMaster, kAgent, kGas);
    // Alters only the record to be stored. The id, master and agent passed to the hook come from
    // the row, so either side of a comparison can be made wrong separately.
    tc.change(s);
    f.PutSession(kSession, s);
    chain::Context ctx = f.Ctx();
    auto got = AuthorizeUploadSession(f.keeper, ctx, tc.auth_id, tc.master, tc.agent);
    // Here "ok" marks a row that must succeed and is not compared with any text.
    if (tc.want == "ok") {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
      continue;
    }
    ExpectHookError(got, tc.want, tc.code);
  }
}

// Separates three outcomes: true for a stored session, false for a well-formed id with no record,
// and an error for a malformed id. AuthorizeUploadSession, in contrast, fails with 1102 on the
// second.
TEST(UploadSessionChargesAllowanceHook, CountsOnlyForAStoredSession) {
  SessionFixture f;
  f.PutSession(kSession, AgentSession(kMaster, kAgent, kGas));
  chain::Context ctx = f.Ctx();
  auto stored = UploadSessionChargesAllowance(f.keeper, ctx, AuthId(kSession));
  ASSERT_TRUE(stored.has_value());
  // The check above only shows that the lookup worked. The answer is the bool inside, which could
  // still be false.
  EXPECT_TRUE(*stored);
  // A well-formed id that names no session draws on nothing.
  auto missing = UploadSessionChargesAllowance(f.keeper, ctx, AuthId(CatId(0x5B)));
  ASSERT_TRUE(missing.has_value()) << missing.error().Text();
  EXPECT_FALSE(*missing);
  // Only the capital S is wrong and the digits name the stored session, so the error must come
  // from parsing the id, not from the lookup.
  auto malformed = UploadSessionChargesAllowance(f.keeper, ctx, "Session:" + core::HexEncode(kSession));
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().Text(), "not a session ID: invalid request");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
