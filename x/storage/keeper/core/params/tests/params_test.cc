/*
 * Runs the parameter store, the authority's messages and the read-outs against a harness whose
 * registry and economics are fakes. A test seeds the store or the fakes, makes its call, then
 * looks at the result, the raw row under the parameter key, the emitted events or the fakes'
 * records. Tables of refusals build a fresh harness for each row, so nothing one case leaves
 * behind can affect the next. Besides the error text, they check that nothing was stored, paid or
 * announced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/params/governance.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/params/readouts.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/params_validate.h"

namespace zelk::storage::keeper {
namespace {

using fakes::KeeperHarness;
using fakes::kTestAuthority;

// Sets are compared by their encoded bytes. A failed encoding is recorded and gives empty bytes,
// so the caller carries on without reading a missing value.
core::Bytes Encoded(const Params& p) {
  auto b = p.Marshal();
  EXPECT_TRUE(b);
  return b ? *b : core::Bytes{};
}

// Reads the row itself and not through GetParams, which would answer with the defaults and hide
// that nothing is stored. Here nullopt means no row.
std::optional<core::Bytes> StoredParams(KeeperHarness& h) {
  auto st = h.keeper.store(h.ctx);
  auto v = st.Get(ParamsKey());
  EXPECT_TRUE(v);
  return v ? *v : std::nullopt;
}

// Skips the normalisation, validation and rebuilds of SetParams, so a test can place a set or
// bytes that SetParams would not leave.
void StoreRaw(KeeperHarness& h, const core::Bytes& value) {
  auto st = h.keeper.store(h.ctx);
  ASSERT_TRUE(st.Set(ParamsKey(), value));
}

// A parameter set that validation refuses.
Params Invalid() {
  Params p = DefaultParams();
  p.MinMinerStake = core::BigInt(-1);  // a held amount: normalisation keeps it
  // Guards the tests built on this set: if validation ever took -1, they would have no refusal to
  // check.
  EXPECT_FALSE(Validate(p));
  return p;
}

TEST(GetParams, AnEmptyStoreGivesTheDefaults) {
  KeeperHarness h;
  auto p = GetParams(h.keeper, h.ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(Encoded(*p), Encoded(DefaultParams()));
}

TEST(GetParams, AStoredSetIsReadNormalised) {
  KeeperHarness h;
  Params stored = DefaultParams();
  stored.DefaultDataShards = 0;  // normalisation refills it
  // Marks the set as the stored one: the refilled field by itself could not tell it from the
  // defaults.
  stored.EpochChallenges = 17;
  StoreRaw(h, Encoded(stored));
  auto p = GetParams(h.keeper, h.ctx);
  ASSERT_TRUE(p);
  // The next check means something only if the default is not the 0 that was stored.
  ASSERT_NE(DefaultParams().DefaultDataShards, 0u);
  EXPECT_EQ(p->DefaultDataShards, DefaultParams().DefaultDataShards);
  EXPECT_EQ(p->EpochChallenges, 17u);
}

TEST(GetParams, AStoredSetThatDoesNotDecodeIsAnError) {
  KeeperHarness h;
  // In protobuf's wire form 0x0A opens field 1 as length-delimited and 0x05 promises five bytes,
  // but one follows.
  StoreRaw(h, core::Bytes{0x0A, 0x05, 0x01});  // a length running past the end
  EXPECT_FALSE(GetParams(h.keeper, h.ctx));
}

TEST(SetParams, WritesAValidSetAndRebuildsTheAggregates) {
  KeeperHarness h;
  Params p = DefaultParams();
  p.EpochChallenges = 9;
  ASSERT_TRUE(SetParams(h.keeper, h.ctx, p));
  // Holds because p, made from the defaults, is already in normalised form; a set that
  // normalisation alters would be stored with other bytes than those passed in.
  EXPECT_EQ(StoredParams(h), Encoded(p));
  EXPECT_EQ(h.registry.audit_weight_rebuilds, 1);
  EXPECT_EQ(h.registry.miner_aggregate_rebuilds, 1);
  auto read = GetParams(h.keeper, h.ctx);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->EpochChallenges, 9u);
}

TEST(SetParams, RefusalsWriteNothing) {
  struct Case {
    std::string name;
    Params params;
    const char* failing_rebuild;  // nullptr: none
    bool with_registry;
    std::string want_text;  // empty: the validation error's own text
  };
  const std::vector<Case> cases = {
      {"invalid set", Invalid(), nullptr, true, ""},
      {"audit weight rebuild fails", DefaultParams(), "RebuildAuditWeight", true,
       "invalid audit weight aggregate"},
      {"no registry", DefaultParams(), nullptr, false, "storage registry is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    if (c.failing_rebuild) {
      h.registry.failures.FailOn(c.failing_rebuild,
                                 core::Error::New("invalid audit weight aggregate"));
    }
    // Dropping the registry leaves the store reachable through h.keeper, so the row can still be
    // inspected.
    const Keeper k = c.with_registry ? h.keeper : h.keeper.WithRegistry(nullptr);
    auto s = SetParams(k, h.ctx, c.params);
    ASSERT_FALSE(s);
    if (c.want_text.empty()) {
      // SetParams returns the validator's error bare; the "invalid params" prefix belongs to
      // UpdateStorageParams.
      EXPECT_EQ(s.error().Text(), Validate(c.params).error().Text());
    } else {
      EXPECT_EQ(s.error().Text(), c.want_text);
    }
    EXPECT_EQ(StoredParams(h), std::nullopt);
    // This rebuild follows the write, so a count of 0 shows that the call stopped before it.
    EXPECT_EQ(h.registry.miner_aggregate_rebuilds, 0);
  }
}

MsgUpdateParams Update(std::string signer, Params p) {
  MsgUpdateParams m;
  m.Signer = std::move(signer);
  m.Params = std::move(p);
  return m;
}

TEST(UpdateParams, OnlyTheAuthorityMayUpdate) {
  struct Case {
    std::string name;
    std::string authority;
    std::string signer;
  };
  // In the first row signer and authority are equal, both empty, and must still be refused. The
  // last row is refused because the comparison is of exact text and folds no case.
  const std::vector<Case> cases = {
      {"empty authority matches nobody", "", ""},
      {"empty authority, any signer", "", std::string(kTestAuthority)},
      {"another signer", std::string(kTestAuthority), "cosmos1someoneelse"},
      {"case differs", std::string(kTestAuthority),
       "COSMOS10D07Y265GMMUVT4Z0W9AW880JNSR700J6ZN9KN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    const Keeper k = h.keeper.WithAuthority(c.authority);
    auto r = UpdateStorageParams(k, h.ctx, Update(c.signer, DefaultParams()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNotStorageAuthority()));
    EXPECT_EQ(r.error().Text(), "caller is not the storage authority");
    EXPECT_EQ(StoredParams(h), std::nullopt);
    EXPECT_TRUE(h.events.Events().empty());
  }
}

TEST(UpdateParams, StoresTheSetAndAnnouncesIt) {
  KeeperHarness h;
  Params p = DefaultParams();
  p.EpochChallenges = 33;
  auto r = UpdateStorageParams(h.keeper, h.ctx, Update(std::string(kTestAuthority), p));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Ok);
  EXPECT_EQ(StoredParams(h), Encoded(p));
  ASSERT_EQ(h.events.Events().size(), 1u);
  EXPECT_EQ(h.events.Events()[0], (chain::Event{"ostrel.storage.update_params", {}}.Add(
                                      "authority", std::string(kTestAuthority))));
}

TEST(UpdateParams, AnInvalidSetIsRefusedAsInvalidParams) {
  KeeperHarness h;
  const Params bad = Invalid();
  auto r = UpdateStorageParams(h.keeper, h.ctx, Update(std::string(kTestAuthority), bad));
  ASSERT_FALSE(r);
  // Error::Wrap joins its text and the cause with ": ". The expected cause comes from Validate
  // itself, so rewording a validation error does not break the test.
  EXPECT_EQ(r.error().Text(), "invalid params: " + Validate(bad).error().Text());
  EXPECT_EQ(StoredParams(h), std::nullopt);
  EXPECT_TRUE(h.events.Events().empty());
}

MsgReimburseRelayer Reimburse(std::string signer, core::Bytes recipient,
                              std::optional<core::BigInt> amount) {
  MsgReimburseRelayer m;
  m.Signer = std::move(signer);
  m.Recipient = std::move(recipient);
  if (amount) m.AmountWei = *amount;
  return m;
}

core::Bytes Account(uint8_t fill, size_t n = 20) { return core::Bytes(n, fill); }

TEST(ReimburseRelayer, RefusesInTheirOrder) {
  const std::string auth(kTestAuthority);
  struct Case {
    std::string name;
    MsgReimburseRelayer msg;
    bool with_economics;
    std::string want;
  };
  // The rows follow the order of the checks. The first message is wrong in signer, recipient and
  // amount at once, and thirty-two zero bytes are wrong in value and length; the wanted text shows
  // which check speaks first. The last row passes the checks on the message and is refused by the
  // adapter, as 101 exceeds the pool of 100.
  const std::vector<Case> cases = {
      {"not the authority", Reimburse("cosmos1other", {}, std::nullopt), true,
       "caller is not the storage authority"},
      {"empty recipient", Reimburse(auth, {}, core::BigInt(5)), true,
       "reimburse recipient must not be zero"},
      {"twenty zero bytes", Reimburse(auth, Account(0), core::BigInt(5)), true,
       "reimburse recipient must not be the zero address"},
      {"thirty-two zero bytes", Reimburse(auth, Account(0, 32), core::BigInt(5)), true,
       "reimburse recipient must not be the zero address"},
      {"nineteen bytes", Reimburse(auth, Account(7, 19), core::BigInt(5)), true,
       "reimburse recipient must be a 20-byte account"},
      {"thirty-two bytes", Reimburse(auth, Account(7, 32), core::BigInt(5)), true,
       "reimburse recipient must be a 20-byte account"},
      {"one byte", Reimburse(auth, Account(7, 1), core::BigInt(5)), true,
       "reimburse recipient must be a 20-byte account"},
      {"no amount", Reimburse(auth, Account(7), std::nullopt), true,
       "reimburse amount must be positive"},
      {"zero amount", Reimburse(auth, Account(7), core::BigInt(0)), true,
       "reimburse amount must be positive"},
      {"negative amount", Reimburse(auth, Account(7), core::BigInt(-3)), true,
       "reimburse amount must be positive"},
      {"no economics adapter", Reimburse(auth, Account(7), core::BigInt(5)), false,
       "storage economics adapter is unavailable"},
      {"more than the fee pool", Reimburse(auth, Account(7), core::BigInt(101)), true,
       "fee pool liability: have 100, need 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    h.economics.fee_pool = 100;
    const Keeper k = c.with_economics ? h.keeper : h.keeper.WithEconomics(nullptr);
    auto r = ReimburseStorageRelayer(k, h.ctx, c.msg);
    EXPECT_FALSE(r) << "paid";
    // A success holds no error to read, so the row ends here once the failure is recorded.
    if (r) continue;
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(h.economics.fee_pool, 100);
    // Empty for the over-large amount too: the fake does not log a payment it refuses.
    EXPECT_TRUE(h.economics.calls.empty());
    EXPECT_TRUE(h.events.Events().empty());
  }
}

TEST(ReimburseRelayer, PaysATwentyByteAccountOutOfTheFeePool) {
  KeeperHarness h;
  // Equal to the amount asked, the upper edge: 250 of 250 is paid, where 101 of 100 is refused.
  h.economics.fee_pool = 250;
  core::Bytes recipient(20);
  // No two bytes are alike, so a shifted or reversed copy would show in the recorded account and
  // in the bech32 text.
  for (size_t i = 0; i < recipient.size(); ++i) recipient[i] = static_cast<uint8_t>(i + 1);
  auto r = ReimburseStorageRelayer(
      h.keeper, h.ctx, Reimburse(std::string(kTestAuthority), recipient, core::BigInt(250)));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Ok);
  EXPECT_EQ(r->Recipient, recipient);
  ASSERT_TRUE(r->AmountWei.has_value());
  EXPECT_EQ(*r->AmountWei, 250);
  // The whole pool was paid: nothing is left.
  EXPECT_EQ(h.economics.fee_pool, 0);
  Address account{};
  std::copy(recipient.begin(), recipient.end(), account.begin());
  ASSERT_EQ(h.economics.calls.size(), 1u);
  EXPECT_EQ(h.economics.calls[0],
            (fakes::EconomicsCall{"ReimburseRelayer", account, core::BigInt(250), std::nullopt}));
  ASSERT_EQ(h.events.Events().size(), 1u);
  // The bech32 text of 01 02 .. 14 under the "cosmos" prefix.
  EXPECT_EQ(h.events.Events()[0],
            (chain::Event{"ostrel.storage.reimburse_relayer", {}}
                 .Add("recipient", "cosmos1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu")
                 .Add("amount_wei", "250")));
}

TEST(ReadOuts, ProtocolParamsAndQuoteNeedTheAdapter) {
  KeeperHarness h;
  Params p = DefaultParams();
  p.EpochChallenges = 21;
  ASSERT_TRUE(SetParams(h.keeper, h.ctx, p));
  h.economics.storage_pool_remaining = core::BigInt(12345);
  // Two different amounts, so swapped fees would show below.
  h.economics.quote = IntentQuote{core::BigInt(700), core::BigInt(30)};

  auto pp = ProtocolParams(h.keeper, h.ctx);
  ASSERT_TRUE(pp);
  EXPECT_EQ(pp->epoch_challenges, 21u);
  EXPECT_EQ(pp->min_miner_stake, Amount(*DefaultParams().MinMinerStake));
  EXPECT_EQ(pp->proof_reward, Amount(*DefaultParams().ProofReward));
  EXPECT_EQ(pp->storage_pool_remaining, Amount(core::BigInt(12345)));

  auto q = QuoteStorageIntent(h.keeper, h.ctx, 1 << 20, 86'400);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->storage_fee, Amount(core::BigInt(700)));
  EXPECT_EQ(q->service_fee, Amount(core::BigInt(30)));

  // Without an adapter both read-outs fail, ProtocolParams too, though part of its answer comes
  // from the parameters.
  const Keeper bare = h.keeper.WithEconomics(nullptr);
  auto no_pp = ProtocolParams(bare, h.ctx);
  ASSERT_FALSE(no_pp);
  EXPECT_TRUE(no_pp.error().Is(ErrEconomicsUnavailable()));
  auto no_q = QuoteStorageIntent(bare, h.ctx, 1, 1);
  ASSERT_FALSE(no_q);
  EXPECT_TRUE(no_q.error().Is(ErrEconomicsUnavailable()));

  // Set only now, since the successful read above needs the same call. The error must come back
  // with its text unchanged.
  h.economics.failures.FailOn("StoragePoolRemaining", core::Error::New("pools unreadable"));
  auto failed = ProtocolParams(h.keeper, h.ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "pools unreadable");
}

}  // namespace
}  // namespace zelk::storage::keeper
