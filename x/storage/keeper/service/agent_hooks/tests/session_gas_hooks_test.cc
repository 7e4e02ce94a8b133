// Session gas: charging a transaction's fee to a session's gas account, and withdrawing an
// agent key's session gas grants.
#include "x/storage/keeper/service/agent_hooks/session_gas_hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/session_keys.h"
#include "x/storage/keeper/service/agent_hooks/tests/hook_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// Owner, agent and escrow are three distinct addresses, so a hook that mixed up two of these roles
// would give a visibly different answer.
const Address kGasOwner = Addr(0x11);
const Address kGasAgent = Addr(0x22);
const Address kEscrow = Addr(0x33);
const Hash kGasSession = CatId(0x5A);

// Twenty copies of a two-digit text: a 20-byte address of one repeated byte in hex.
std::string Twenty(std::string_view digits) {
  std::string out;
  // Two digits times twenty is 40 characters, the same width as the 40 zeros expected for a
  // session without an agent.
  for (int i = 0; i < 20; ++i) out += digits;
  return out;
}

// A fee-grant Msg service whose revocations fail from the `fail_from`-th call on (counting
// from 1); the others reach the fake service.
class FailingRevoker final : public cosmos::feegrant::v1beta1::MsgServer {
 public:
  // The inner service is borrowed, not owned, so it must outlive this object.
  FailingRevoker(chain::fakes::FakeFeeGrantKeeper& inner, int fail_from)
      : inner_(inner), fail_from_(fail_from) {}
  core::Result<cosmos::feegrant::v1beta1::MsgGrantAllowanceResponse> GrantAllowance(
      const proto::CallContext& ctx,
      const cosmos::feegrant::v1beta1::MsgGrantAllowance& msg) override {
    return inner_.GrantAllowance(ctx, msg);
  }
  core::Result<cosmos::feegrant::v1beta1::MsgRevokeAllowanceResponse> RevokeAllowance(
      const proto::CallContext& ctx,
      const cosmos::feegrant::v1beta1::MsgRevokeAllowance& msg) override {
    // The counter moves before the comparison, so calls count from 1. With fail_from 2, call 1
    // gives 1 >= 2, which is false, and is forwarded; call 2 gives 2 >= 2 and fails. A failing
    // call returns before it reaches the inner service, so the grant it named stays in place.
    if (++calls_ >= fail_from_) return core::Fail("disk full");
    return inner_.RevokeAllowance(ctx, msg);
  }

 private:
  // A reference keeps the grants shared with the fixture, which is how a test can see through
  // `Granted` what a forwarded call withdrew.
  chain::fakes::FakeFeeGrantKeeper& inner_;
  int fail_from_;
  int calls_ = 0;
};

TEST(SessionGasChargeHook, NamesTheAgentOfAMatchingSession) {
  struct Case {
    std::string name;
    std::function<void(UploadSession&)> change;
    std::string granter;
    Address signer;
    std::string want;  // the agent's bech32 text, or the error
    // Zero marks a case that must succeed, and then `want` is the agent's text; another value is
    // the registered code of the expected error.
    uint32_t code = 0;
  };
  auto same = [](UploadSession&) {};
  // An expired session can still be charged, while a closed one is refused with its numeric status
  // in the text. A granter that is no address gets the same refusal as a wrong one. The signer is
  // printed in upper-case hex with leading zeros kept: 0x0c shows as "0C" twenty times.
  const std::vector<Case> cases = {
      {"matching session", same, Bech32(kEscrow), kGasAgent, Bech32(kGasAgent)},
      {"expired session", [](UploadSession& s) { s.Status = kSessionStatusExpired; },
       Bech32(kEscrow), kGasAgent, Bech32(kGasAgent)},
      {"another granter", same, Bech32(Addr(0x34)), kGasAgent,
       "upload session gas escrow does not match the fee granter: invalid request", 1101},
      {"granter not an address", same, "escrow", kGasAgent,
       "upload session gas escrow does not match the fee granter: invalid request", 1101},
      {"closed session", [](UploadSession& s) { s.Status = kSessionStatusClosed; },
       Bech32(kEscrow), kGasAgent,
       "upload session is 2: intent is not in a valid state for this operation", 1103},
      {"session without agent", [](UploadSession& s) { s.Agent = Address{}; }, Bech32(kEscrow),
       Addr(0xAB),
       "upload session names another agent key: session=" + std::string(40, '0') +
           " signer=" + Twenty("AB") +
           ": invalid request",
       1101},
      {"another signer", same, Bech32(kEscrow), Addr(0x0c),
       "upload session names another agent key: session=" + core::HexEncode(kGasAgent) +
           " signer=" + Twenty("0C") +
           ": invalid request",
       1101},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Every case stores its session under the same ID, so each needs its own fixture to start from
    // an empty store.
    HookFixture f;
    UploadSession s = AgentSession(kGasOwner, kGasAgent, kEscrow);
    // The change must come before PutSession, because the hook reads the stored session and not
    // this local copy.
    tc.change(s);
    f.PutSession(kGasSession, s);
    chain::Context ctx = f.Ctx();
    auto got = SessionGasCharge(f.keeper, ctx, AuthId(kGasSession), tc.granter, tc.signer);
    if (tc.code == 0) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_TRUE(got->ok);
      EXPECT_EQ(got->agent, tc.want);
      // ExpectHookError below asserts that the result is an error, so a successful case must not
      // reach it.
      continue;
    }
    ExpectHookError(got, tc.want, tc.code);
  }
}

// Nothing is stored, so the well-formed auth ID leads to no record. The refusal names the
// session's ID in front of the shared "intent not found" text.
TEST(SessionGasChargeHook, AMissingSessionIsNotFound) {
  HookFixture f;
  chain::Context ctx = f.Ctx();
  auto got = SessionGasCharge(f.keeper, ctx, AuthId(kGasSession), Bech32(kEscrow), kGasAgent);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "upload session " + core::HexEncode(kGasSession) + " not found: intent not found");
}

TEST(SessionGasChargeByGranterHook, FindsTheSessionOfAGasAccount) {
  HookFixture f;
  f.PutSession(kGasSession, AgentSession(kGasOwner, kGasAgent, kEscrow));
  // The lookup by granter starts from this entry, which PutSession wrote along with the record.
  // Checking it first separates a missing entry from a fault in the lookup itself.
  ASSERT_TRUE(f.Has(SessionGasAccountKey(kEscrow)));
  chain::Context ctx = f.Ctx();
  auto got = SessionGasChargeByGranter(f.keeper, ctx, Bech32(kEscrow), kGasAgent);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->agent, Bech32(kGasAgent));
  // The session's checks still apply.
  auto other = SessionGasChargeByGranter(f.keeper, ctx, Bech32(kEscrow), Addr(0x23));
  ASSERT_FALSE(other.has_value());
  // The fixed part of the message, with its closing space, is exactly 40 characters; the two hex
  // addresses after it are left out of the comparison.
  EXPECT_EQ(other.error().Text().substr(0, 40), "upload session names another agent key: ");
}

TEST(SessionGasChargeByGranterHook, AnOrdinaryGranterIsNoSessionAndWritesNothing) {
  HookFixture f;
  f.PutSession(kGasSession, AgentSession(kGasOwner, kGasAgent, kEscrow));
  // These are a valid address with no gas entry, a text that does not parse, and an empty text. In
  // each case the hook must succeed with `ok` false, so a fee granter unrelated to sessions is not
  // turned into an error.
  const std::vector<std::string> granters = {Bech32(kGasOwner), "not-an-address", ""};
  for (const std::string& granter : granters) {
    SCOPED_TRACE(granter);
    chain::Context ctx = f.Ctx();
    auto got = SessionGasChargeByGranter(f.keeper, ctx, granter, kGasAgent);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->agent, "");
  }
  // The contexts of this fixture share one event manager, so this covers the three lookups above
  // together, and the PutSession before them.
  EXPECT_TRUE(f.events.Events().empty());
  EXPECT_TRUE(f.Has(SessionGasAccountKey(kEscrow)));
  EXPECT_TRUE(f.Has(SessionAgentKey(kGasAgent, kGasSession)));
}

TEST(SessionGasChargeByGranterHook, AStaleEntryIsDeleted) {
  HookFixture f;
  // The entries are written straight to the store and no session record is ever created, which is
  // what makes them stale.
  ASSERT_TRUE(f.Store().Set(SessionGasAccountKey(kEscrow), CatBytes(kGasSession)));
  ASSERT_TRUE(f.Store().Set(SessionAgentKey(kGasAgent, kGasSession), CatBytes(kGasSession)));
  // The entry of another agent stays: only the signer's is the stale session's.
  ASSERT_TRUE(f.Store().Set(SessionAgentKey(Addr(0x23), kGasSession), CatBytes(kGasSession)));
  chain::Context ctx = f.Ctx();
  // The lookup cleans up as it goes. On finding no record behind the entry it deletes the gas
  // account entry and the signer's agent entry, then answers as for an ordinary granter, without
  // an error.
  auto got = SessionGasChargeByGranter(f.keeper, ctx, Bech32(kEscrow), kGasAgent);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->ok);
  EXPECT_FALSE(f.Has(SessionGasAccountKey(kEscrow)));
  EXPECT_FALSE(f.Has(SessionAgentKey(kGasAgent, kGasSession)));
  EXPECT_TRUE(f.Has(SessionAgentKey(Addr(0x23), kGasSession)));
}

TEST(SessionGasChargeByGranterHook, AMalformedEntryIsAnError) {
  HookFixture f;
  // An entry's value is a 32-byte session ID, so 31 bytes cannot name a session. Unlike a stale
  // entry, this one is reported as an error.
  ASSERT_TRUE(f.Store().Set(SessionGasAccountKey(kEscrow), core::Bytes(31, 7)));
  chain::Context ctx = f.Ctx();
  auto got = SessionGasChargeByGranter(f.keeper, ctx, Bech32(kEscrow), kGasAgent);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "malformed session gas index: invalid request");
}

TEST(DeleteSessionGasIndexes, DeletesOnlyEntriesNamingTheSession) {
  HookFixture f;
  // The gas account entry is stored under the escrow passed in below but names session 0x5B, not
  // kGasSession. Deleting by key alone would remove another session's entry.
  ASSERT_TRUE(f.Store().Set(SessionGasAccountKey(kEscrow), CatBytes(CatId(0x5B))));
  ASSERT_TRUE(f.Store().Set(SessionAgentKey(kGasAgent, kGasSession), CatBytes(kGasSession)));
  chain::Context ctx = f.Ctx();
  // An agent of another width leaves the agent entries alone.
  ASSERT_TRUE(deleteSessionGasIndexes(f.keeper, ctx, core::Bytes(19, 0x22), kGasSession, kEscrow));
  // The call with a 19-byte agent succeeded, so a wrong width is no error, yet this entry is still
  // there. The next call passes the full 20-byte agent and removes it.
  EXPECT_TRUE(f.Has(SessionAgentKey(kGasAgent, kGasSession)));
  ASSERT_TRUE(deleteSessionGasIndexes(f.keeper, ctx, kGasAgent, kGasSession, kEscrow));
  EXPECT_TRUE(f.Has(SessionGasAccountKey(kEscrow)));  // it names another session
  EXPECT_FALSE(f.Has(SessionAgentKey(kGasAgent, kGasSession)));
}

class RevokeFixture : public HookFixture {
 public:
  // The result carries a status and a count side by side, so the number of revoked grants can
  // still be read when the status is an error.
  SessionGasRevocation Revoke(std::string_view agent) {
    chain::Context ctx = Ctx();
    return RevokeSessionGasGrantsForAgent(keeper, ctx, agent);
  }
};

TEST(RevokeSessionGasGrantsHook, RevokesQualifyingSessionsAndCleansTheirEntries) {
  RevokeFixture f;
  const Hash granted = CatId(0x51);
  const Hash gone = CatId(0x52);    // its grant was already withdrawn
  const Hash unfunded = CatId(0x53);
  const Hash vanished = CatId(0x54);
  const Address escrow2 = Addr(0x35);
  const Address escrow3 = Addr(0x36);
  f.PutSession(granted, AgentSession(kGasOwner, kGasAgent, kEscrow));
  // No Grant is made for escrow2, so the revocation of this session finds nothing to withdraw. It
  // must neither stop the run nor be left out of the count.
  f.PutSession(gone, AgentSession(kGasOwner, kGasAgent, escrow2));
  f.Grant(kEscrow, kGasAgent);
  // This grant exists so that the test can see it survive: its session has no gas budget and so
  // does not qualify.
  f.Grant(escrow3, kGasAgent);
  // A session with no gas budget keeps no entries of its own; these are left over.
  UploadSession no_gas = AgentSession(kGasOwner, kGasAgent, escrow3);
  // AgentSession sets a budget of 50, so it has to be cleared before the session is stored.
  no_gas.GasBudget = core::BigInt(0);
  f.PutSession(unfunded, no_gas);
  ASSERT_TRUE(f.Store().Set(SessionGasAccountKey(escrow3), CatBytes(unfunded)));
  ASSERT_TRUE(f.Store().Set(SessionAgentKey(kGasAgent, unfunded), CatBytes(unfunded)));
  // This agent entry has no session record behind it. It must be cleaned up without counting as a
  // revocation.
  ASSERT_TRUE(f.Store().Set(SessionAgentKey(kGasAgent, vanished), CatBytes(vanished)));
  // Another agent's session is not touched.
  f.PutSession(CatId(0x55), AgentSession(kGasOwner, Addr(0x23), Addr(0x37)));
  f.Grant(Addr(0x37), Addr(0x23));

  SessionGasRevocation got = f.Revoke(Bech32(kGasAgent));
  ASSERT_TRUE(got.status.has_value()) << got.status.error().Text();
  // The two are `granted` and `gone`; `unfunded` and `vanished` lose their entries but add nothing
  // to the count.
  EXPECT_EQ(got.revoked, 2u);
  EXPECT_FALSE(f.Granted(kEscrow, kGasAgent));
  // The unfunded session's grant is not its to withdraw.
  EXPECT_TRUE(f.Granted(escrow3, kGasAgent));
  for (const Hash& id : {granted, gone, unfunded, vanished}) {
    EXPECT_FALSE(f.Has(SessionAgentKey(kGasAgent, id)));
  }
  EXPECT_FALSE(f.Has(SessionGasAccountKey(kEscrow)));
  EXPECT_FALSE(f.Has(SessionGasAccountKey(escrow2)));
  EXPECT_FALSE(f.Has(SessionGasAccountKey(escrow3)));
  EXPECT_TRUE(f.Has(SessionAgentKey(Addr(0x23), CatId(0x55))));
  EXPECT_TRUE(f.Granted(Addr(0x37), Addr(0x23)));
  // The session records themselves are kept.
  chain::Context ctx = f.Ctx();
  EXPECT_TRUE(GetUploadSession(f.keeper, ctx, granted)->found);
  // Nothing is left to do a second time.
  SessionGasRevocation again = f.Revoke(Bech32(kGasAgent));
  ASSERT_TRUE(again.status.has_value());
  EXPECT_EQ(again.revoked, 0u);
}

TEST(RevokeSessionGasGrantsHook, Refusals) {
  struct Case {
    std::string name;
    std::function<void(RevokeFixture&)> setup;
    std::string agent;
    std::string want;
    // The malformed cases keep this default too: although one good session is present, nothing may
    // have been revoked when the bad entry is reported.
    uint64_t revoked = 0;
  };
  const std::string agent = Bech32(kGasAgent);
  const Hash first = CatId(0x51);
  const Hash second = CatId(0x52);
  // The sessions sort by ID, so the good entry comes before the one each malformed case spoils. A
  // hook that revoked while still reading the index would already have removed the first entry.
  auto two_sessions = [=](RevokeFixture& f) {
    f.PutSession(first, AgentSession(kGasOwner, kGasAgent, kEscrow));
    f.PutSession(second, AgentSession(kGasOwner, kGasAgent, Addr(0x35)));
  };
  const std::vector<Case> cases = {
      {"no entries", [](RevokeFixture&) {}, agent, "ok"},
      {"agent not an address", [](RevokeFixture&) {}, "agent",
       "invalid session agent: invalid request"},
      {"value of another session", [=](RevokeFixture& f) {
         two_sessions(f);
         // The key now names the second session and the value the first. ASSERT_TRUE in a lambda
         // ends only the lambda, so after a failure here the test body would still run on.
         ASSERT_TRUE(f.Store().Set(SessionAgentKey(kGasAgent, second), CatBytes(first)));
       },
       agent, "malformed session agent index: invalid request"},
      {"short value", [=](RevokeFixture& f) {
         two_sessions(f);
         // The key is right but the value is one byte short of a session ID.
         ASSERT_TRUE(f.Store().Set(SessionAgentKey(kGasAgent, second), core::Bytes(31, 1)));
       },
       agent, "malformed session agent index: invalid request"},
      {"long key", [=](RevokeFixture& f) {
         two_sessions(f);
         core::Bytes key = SessionAgentKey(kGasAgent, second);
         // The extra byte keeps the agent's prefix, so the scan for this agent still meets the
         // key, but what follows the prefix is now 33 bytes and no session ID. The value itself is
         // valid.
         key.push_back(0);
         ASSERT_TRUE(f.Store().Set(key, CatBytes(second)));
       },
       agent, "malformed session agent index: invalid request"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RevokeFixture f;
    tc.setup(f);
    const bool malformed = tc.want.starts_with("malformed");
    SessionGasRevocation got = f.Revoke(tc.agent);
    EXPECT_EQ(got.revoked, tc.revoked);
    if (tc.want == "ok") {
      EXPECT_TRUE(got.status.has_value()) << got.status.error().Text();
      continue;
    }
    ASSERT_FALSE(got.status.has_value());
    EXPECT_EQ(got.status.error().Text(), tc.want);
    EXPECT_TRUE(got.status.error().Is(core::ErrorKind{"storagev2", 1101}));
    // A malformed index changes nothing.
    if (malformed) {
      // The other two refusals of the table store no sessions, so this entry can be expected only
      // in the malformed cases.
      EXPECT_TRUE(f.Has(SessionAgentKey(kGasAgent, first)));
    }
  }
}

TEST(RevokeSessionGasGrantsHook, StopsAtTheFirstFailedRevocation) {
  RevokeFixture f;
  const Hash first = CatId(0x51);
  const Hash second = CatId(0x52);
  f.PutSession(first, AgentSession(kGasOwner, kGasAgent, kEscrow));
  f.PutSession(second, AgentSession(kGasOwner, kGasAgent, Addr(0x35)));
  f.Grant(kEscrow, kGasAgent);
  f.Grant(Addr(0x35), kGasAgent);
  // The fixture's own router already sends fee-grant messages to the fake service, so the failing
  // service gets a router of its own. Router and revoker are passed by address and must stay alive
  // until the hook has returned.
  chain::Registries registries;
  ASSERT_TRUE(f.feegrant.RegisterInterfaces(registries));
  chain::MsgServiceRouter router(registries.Interfaces());
  // Revocation 1 goes through and revocation 2 fails.
  FailingRevoker revoker(f.feegrant, 2);
  ASSERT_TRUE(router.Register(cosmos::feegrant::v1beta1::Msg_ServiceDesc(), &revoker));
  chain::Context ctx = f.Ctx();
  SessionGasRevocation got =
      RevokeSessionGasGrantsForAgent(f.keeper.WithRouter(&router), ctx, Bech32(kGasAgent));
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().Text(), "revoke session gas grant: disk full: invalid request");
  // The count keeps the session handled before the failure.
  EXPECT_EQ(got.revoked, 1u);
  EXPECT_FALSE(f.Granted(kEscrow, kGasAgent));
  EXPECT_FALSE(f.Has(SessionAgentKey(kGasAgent, first)));
  EXPECT_TRUE(f.Granted(Addr(0x35), kGasAgent));
  // The first session is finished completely, grant and entry, before the second begins. The
  // failed one keeps both, so a later call can still find it through its agent entry.
  EXPECT_TRUE(f.Has(SessionAgentKey(kGasAgent, second)));
}

TEST(RevokeSessionGasGrantsHook, NeedsTheFeeGrantRevokeHandler) {
  HookFixture f;
  // A stored session is needed to get as far as the router: an agent with no entries gets a
  // success without one.
  f.PutSession(kGasSession, AgentSession(kGasOwner, kGasAgent, kEscrow));
  chain::Registries registries;
  // This router exists but has no service registered, which is a different refusal from having no
  // router at all.
  chain::MsgServiceRouter empty(registries.Interfaces());
  const std::vector<std::pair<Keeper, std::string>> cases = {
      {f.keeper.WithRouter(nullptr),
       "revoke session gas grant: message router is not configured: cannot revoke the session "
       "gas grant: invalid request: invalid request"},
      {f.keeper.WithRouter(&empty),
       "revoke session gas grant: feegrant revoke handler is not registered: invalid request: "
       "invalid request"},
  };
  for (const auto& [keeper, want] : cases) {
    SCOPED_TRACE(want);
    chain::Context ctx = f.Ctx();
    SessionGasRevocation got = RevokeSessionGasGrantsForAgent(keeper, ctx, Bech32(kGasAgent));
    ASSERT_FALSE(got.status.has_value());
    EXPECT_EQ(got.status.error().Text(), want);
    // Both cases share one fixture, so the entry must survive the first refusal for the second
    // case to reach the router. In the expected texts the suffix "invalid request" appears twice
    // because the inner error keeps its own when it is wrapped.
    EXPECT_TRUE(f.Has(SessionAgentKey(kGasAgent, kGasSession)));
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
