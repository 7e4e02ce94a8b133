// The spend-extractor registry and ZelkSpendAuthorization's acceptance.
#include "x/agentkey/types/spend_registry.h"

#include <gtest/gtest.h>

#include "platform/chain/context.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/logger.h"
#include "platform/chain/store/gas_meter.h"
#include "platform/chain/store/root_multi_store.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/spend_authorization.h"

namespace zelk::agentkey {
namespace {

// Extract is given only the message, so the key it looks up has to come out equal to this text: a
// slash and the message's full name.
constexpr std::string_view kTransferUrl = "/zelk.agentkey.v1.MsgTransferToken";

// The extractor holds its own copy of v and ignores both arguments, so the amount that comes back
// tells which registration answered.
SpendExtractor Fixed(int64_t v) {
  return [v](chain::Context&, const proto::Message&) -> core::Result<chain::Int> {
    return chain::Int(v);
  };
}

// Each test gets a fresh fixture, so a rule registered or a registry sealed in one test does not
// reach the next.
class SpendRegistryTest : public ::testing::Test {
 protected:
  chain::RootMultiStore stores_;
  chain::EventManager events_;
  chain::GasMeter gas_ = chain::GasMeter::Infinite();
  chain::NopLogger logger_;
  // Built from the four members above it. Members are initialized in the order they are declared,
  // so this one has to stay below them.
  chain::Context ctx_{stores_, events_, gas_, logger_, chain::BlockInfo{}};
  SpendRegistry registry_;
};

TEST_F(SpendRegistryTest, OwnersReplaceOnlyTheirOwnRules) {
  v1::MsgTransferToken msg;
  // Nobody registered: 1211 behind the type URL.
  auto none = registry_.Extract(ctx_, msg);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), std::string(kTransferUrl) +
                                     ": no spend rule registered for this message type");
  EXPECT_TRUE(none.error().Is(ErrorKindOf(kErrNoSpendRule)));

  ASSERT_TRUE(registry_.Register("storage", kTransferUrl, Fixed(3)).has_value());
  // The same owner registers the same type URL again and the newer rule takes over, so Extract
  // yields 4 and no longer 3.
  ASSERT_TRUE(registry_.Register("storage", kTransferUrl, Fixed(4)).has_value());
  EXPECT_EQ(*registry_.Extract(ctx_, msg), chain::Int(4));

  auto other = registry_.Register("bank", kTransferUrl, Fixed(5));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Text(), std::string(kTransferUrl) +
                                      " is owned by storage, not bank: spend rule is owned by "
                                      "another module");
  // The refused registration changed nothing: storage's rule still answers 4, not bank's 5.
  EXPECT_EQ(*registry_.Extract(ctx_, msg), chain::Int(4));
}

TEST_F(SpendRegistryTest, RefusalsInOrder) {
  const std::string url = "/x.Msg";
  struct Case {
    std::string name, owner;
    bool with_fn;
    std::string error;
  };
  // Both cases come without a rule. The first also lacks an owner, so its error text shows that
  // the owner is checked before the rule.
  const std::vector<Case> cases = {
      {"no owner before no rule", "", false, "spend rule for /x.Msg has no owner: invalid request"},
      {"no rule", "storage", false, "spend rule for /x.Msg is nil: invalid request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = registry_.Register(c.owner, url, c.with_fn ? Fixed(1) : SpendExtractor());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
  }
  // Sealing comes after the loop because it is final for this registry. The registration below has
  // an owner and a rule, which leaves the seal as the only ground for refusing it.
  registry_.Seal();
  auto sealed = registry_.Register("storage", url, Fixed(1));
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().Text(), url + ": spend rule registry is sealed");
  EXPECT_TRUE(sealed.error().Is(ErrorKindOf(kErrSpendRegistrySealed)));
}

// Notes each call before deciding on its outcome, so `seen` shows whether and with what Accept
// reached the ledger even when the ledger refuses.
class RecordingLedger final : public AllowanceLedger {
 public:
  core::Status SpendForAuthz(chain::Context&, std::string_view id,
                             const proto::Message& msg) override {
    seen = std::string(id) + " " + std::string(msg.FullName());
    if (refuse) return core::Fail(WrapAgentKeyError(kErrLimitExceeded, "daily limit exceeded"));
    return {};
  }
  std::string seen;
  bool refuse = false;
};

TEST_F(SpendRegistryTest, AcceptAsksTheLedgerForItsType) {
  v1::ZelkSpendAuthorization auth;
  auth.AllowanceId = "cosmos1agent";
  auth.MsgTypeUrl = std::string(kTransferUrl);
  v1::MsgTransferToken transfer;
  v1::MsgSetTokenMode other;

  // Accept takes no ledger argument and finds the one set here, which outlives a single fixture.
  // Emptying it first keeps the unwired case independent of earlier tests.
  SetAllowanceLedger(nullptr);
  auto unwired = Accept(ctx_, auth, transfer);
  ASSERT_FALSE(unwired.has_value());
  EXPECT_EQ(unwired.error().Text(), "allowance ledger is not wired: invalid request");

  RecordingLedger ledger;
  SetAllowanceLedger(&ledger);
  auto wrong = Accept(ctx_, auth, other);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "/zelk.agentkey.v1.MsgSetTokenMode: unknown authorization type");
  EXPECT_TRUE(wrong.error().Is(kErrUnknownAuthorization));
  // A message of another type is turned away before the ledger is asked, so nothing can be charged
  // for it.
  EXPECT_TRUE(ledger.seen.empty());

  auto ok = Accept(ctx_, auth, transfer);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->accept);
  EXPECT_FALSE(ok->remove);
  // The ledger sees the message's full name, which has no leading slash, unlike the type URL in
  // the authorization.
  EXPECT_EQ(ledger.seen, "cosmos1agent zelk.agentkey.v1.MsgTransferToken");

  // An empty type lets any message through to the ledger, whose refusal is returned.
  auth.MsgTypeUrl.clear();
  ledger.refuse = true;
  auto refused = Accept(ctx_, auth, other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrorKindOf(kErrLimitExceeded)));
  EXPECT_EQ(ledger.seen, "cosmos1agent zelk.agentkey.v1.MsgSetTokenMode");
  // The ledger is a local of this test, so the slot has to let go of it before the test returns.
  SetAllowanceLedger(nullptr);

  // The type URL is still empty here and that is valid; only the allowance id is required.
  EXPECT_TRUE(ValidateBasic(auth).has_value());
  auth.AllowanceId.clear();
  auto invalid = ValidateBasic(auth);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().Text(), "allowance_id is required: invalid request");
}

}  // namespace
}  // namespace zelk::agentkey
