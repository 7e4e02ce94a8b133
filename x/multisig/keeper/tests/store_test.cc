// The keeper's store: indexes, the wallet count and its rebuild at the start of a block.
#include <gtest/gtest.h>

#include "x/multisig/keeper/tests/test_chain.h"

namespace zelk::multisig::testing {
namespace {

// Exercises the keeper's records directly, without transactions. Wallets are written either
// through SetWallet, which keeps the address index, the member index and the count in step, or as
// raw bytes through St, which bypasses all three. Comparing the keeper's answers after both kinds
// of write shows which data it trusts, which it recounts and when it rebuilds. A context sees the
// writes made through it, and the block test takes a new one after running a block.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(chain_.Start().has_value()); }
  // A const keeper is enough even for writes, because the state lives in the store reached through
  // the context.
  const Keeper& k() { return chain_.module.keeper(); }
  chain::GasKVStore St(chain::Context& ctx) { return k().store(ctx); }

  static v1::Wallet Wallet(const std::string& id, std::vector<std::string> members) {
    v1::Wallet w;
    w.WalletId = id;
    w.Address = DeriveAddressText(id);
    // Read before the move on the next line; at(0) throws on an empty list.
    w.Creator = members.at(0);
    w.Members = std::move(members);
    w.Threshold = 1;
    return w;
  }
  TestChain chain_;
};

TEST_F(StoreTest, ParamsDefaultWhenAbsentOrUndecodable) {
  chain::Context ctx = chain_.Ctx();
  // Genesis stored the default parameters with the keeper's authority.
  EXPECT_EQ(k().GetParams(ctx)->Authority, kAuthority);
  auto st = St(ctx);
  // A value that does not decode is treated like a missing one: GetParams succeeds with the
  // defaults, so the authority stored at genesis gives way to an empty one.
  ASSERT_TRUE(st.Set(core::Bytes{kParamsKey}, core::Bytes{0x0c}).has_value());
  v1::Params p = *k().GetParams(ctx);
  EXPECT_EQ(p.Authority, "");
  EXPECT_EQ(p.MaxMembers, 20u);
}

TEST_F(StoreTest, RewritingAWalletMovesOnlyTheRemovedMembersKey) {
  chain::Context ctx = chain_.Ctx();
  ASSERT_TRUE(k().SetWallet(ctx, Wallet("w", {Bech32(1), Bech32(2), Bech32(3)})).has_value());
  // Taken after the first write, so it already includes "w"; the second write has the same id and
  // must not count it again.
  const int64_t count = *k().CountWallets(ctx);
  ASSERT_TRUE(k().SetWallet(ctx, Wallet("w", {Bech32(1), Bech32(3)})).has_value());
  auto st = St(ctx);
  // SetWallet has to compare the old member list with the new one to find this key, since the new
  // wallet no longer names member 2.
  EXPECT_FALSE(*st.Has(MemberWalletKey(Bech32(2), "w")));
  EXPECT_TRUE(*st.Has(MemberWalletKey(Bech32(1), "w")));
  EXPECT_TRUE(*st.Has(MemberWalletKey(Bech32(3), "w")));
  EXPECT_EQ(*k().CountWallets(ctx), count);
  EXPECT_EQ(*k().CountWalletsByMember(ctx, Bech32(2)), 0);
  EXPECT_EQ(*k().CountWalletsByMember(ctx, ""), 0);
}

TEST_F(StoreTest, WalletsByMemberInIdOrderAndEntityLookups) {
  chain::Context ctx = chain_.Ctx();
  // Stored out of order, so the sorted answer cannot come from the order of insertion.
  for (const char* id : {"b", "a", "c"}) {
    ASSERT_TRUE(k().SetWallet(ctx, Wallet(id, {Bech32(5), Bech32(6)})).has_value());
  }
  std::vector<std::string> ids;
  // Kept in a named value because the Result is a temporary that could be gone before a loop over
  // its contents starts.
  const std::vector<v1::Wallet> wallets = *k().WalletsByMember(ctx, Bech32(6));
  for (const auto& w : wallets) ids.push_back(w.WalletId);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  // The creator's smallest wallet; a mere member finds nothing.
  EXPECT_EQ((*k().WalletEntity(ctx, Bech32(5)))->WalletId, "a");
  // The arrow reaches the optional inside the Result: the lookup succeeds and holds no wallet.
  EXPECT_FALSE(k().WalletEntity(ctx, Bech32(6))->has_value());
  EXPECT_EQ((*k().WalletEntity(ctx, DeriveAddressText("c")))->WalletId, "c");
  WalletMembersResult m = *k().WalletMembers(ctx, DeriveAddressText("b"));
  EXPECT_TRUE(m.found);
  EXPECT_EQ(m.members, (std::vector<std::string>{Bech32(5), Bech32(6)}));
  // WalletMembers takes wallet addresses; unlike WalletEntity, it does not resolve a creator's
  // account.
  EXPECT_FALSE(k().WalletMembers(ctx, Bech32(5))->found);
  // An index entry pointing at a wallet with another address finds nothing.
  v1::Wallet moved = Wallet("a", {Bech32(5), Bech32(6)});
  moved.Address = Bech32(0x99);
  auto st = St(ctx);
  // Written raw, so the index entry for the old address still leads to "a". The lookup must
  // compare the record's own address, now another one, to answer false.
  ASSERT_TRUE(st.Set(WalletKey("a"), *moved.Marshal()).has_value());
  EXPECT_FALSE(*k().HasWalletAddress(ctx, DeriveAddressText("a")));
}

TEST_F(StoreTest, CountValuesOfEachLength) {
  struct Case {
    std::string name;
    std::optional<core::Bytes> value;
    int64_t count_before;  // CountWallets with two wallets stored
    core::Bytes after_new;  // the count after a third wallet
  };
  // A full count is eight bytes, most significant first. An empty value reads as 0 without a
  // recount, so the next new wallet writes 1; with three bytes the two stored wallets are counted,
  // and the third wallet makes it 3.
  const std::vector<Case> cases = {
      {"eight bytes", core::Bytes{0, 0, 0, 0, 0, 0, 0, 2}, 2, {0, 0, 0, 0, 0, 0, 0, 3}},
      {"empty", core::Bytes{}, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
      // A length the module never writes is recounted, and rewritten in full.
      {"three bytes", core::Bytes{0, 0, 9}, 2, {0, 0, 0, 0, 0, 0, 0, 3}},
      {"nine bytes", core::Bytes{0, 0, 0, 0, 0, 0, 0, 9, 1}, 2, {0, 0, 0, 0, 0, 0, 0, 3}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context ctx = chain_.Ctx();
    auto st = St(ctx);
    // Two wallets of this round only: earlier rounds' wallets are removed first.
    std::vector<core::Bytes> keys;
    {
      // Keys are copied out and the iterator closed first, so nothing is deleted while the store
      // is being walked.
      auto it = *st.PrefixAscending(core::Bytes{kWalletPrefix});
      for (; it->Valid(); it->Next()) keys.emplace_back(it->Key().begin(), it->Key().end());
      ASSERT_TRUE(it->Close().has_value());
    }
    for (const auto& key : keys) ASSERT_TRUE(st.Delete(key).has_value());
    // The suffix gives each round fresh ids, such as x0, y0 and z0, because index entries of
    // removed wallets are left in the store.
    const std::string r = std::to_string(round++);
    ASSERT_TRUE(k().SetWallet(ctx, Wallet("x" + r, {Bech32(1)})).has_value());
    ASSERT_TRUE(k().SetWallet(ctx, Wallet("y" + r, {Bech32(1)})).has_value());
    // Replaces the count that the two SetWallet calls have just kept, so the case's value is what
    // the keeper finds.
    ASSERT_TRUE(st.Set(core::Bytes{kWalletCountKey}, *c.value).has_value());
    EXPECT_EQ(*k().CountWallets(ctx), c.count_before);
    ASSERT_TRUE(k().SetWallet(ctx, Wallet("z" + r, {Bech32(1)})).has_value());
    // One dereference is for the Result, the other for the optional value.
    EXPECT_EQ(**st.Get(core::Bytes{kWalletCountKey}), c.after_new);
  }
}

TEST_F(StoreTest, BeginBlockBuildsIndexesOnceOnAnOldStore) {
  {
    // A store written before the indexes existed: wallets only.
    chain::Context ctx = chain_.Ctx();
    auto st = St(ctx);
    // Genesis has already set the marker, and while it is present a block would skip the rebuild.
    for (uint8_t key : {kWalletCountKey, kWalletIndexesReadyKey}) {
      ASSERT_TRUE(st.Delete(core::Bytes{key}).has_value());
    }
    for (const char* id : {"p", "q"}) {
      v1::Wallet w = Wallet(id, {Bech32(1), Bech32(2)});
      ASSERT_TRUE(st.Set(WalletKey(id), *w.Marshal()).has_value());
    }
    EXPECT_FALSE(*k().HasWalletAddress(ctx, DeriveAddressText("p")));
  }
  // The block has no transactions, so whatever changes in the wallet store is done by block
  // processing itself.
  chain_.Block(kT0 + 10);
  {
    chain::Context ctx = chain_.Ctx();
    auto st = St(ctx);
    EXPECT_TRUE(*k().HasWalletAddress(ctx, DeriveAddressText("p")));
    EXPECT_TRUE(*k().HasWalletAddress(ctx, DeriveAddressText("q")));
    EXPECT_EQ(**st.Get(core::Bytes{kWalletCountKey}), (core::Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(**st.Get(core::Bytes{kWalletIndexesReadyKey}), core::Bytes{0x01});
    // With the marker present, nothing is rebuilt.
    ASSERT_TRUE(st.Delete(WalletByAddressKey(DeriveAddressText("q"))).has_value());
  }
  // A second rebuild would bring back the entry for "q"; its absence below shows that the marker
  // stops it.
  chain_.Block(kT0 + 20);
  chain::Context ctx = chain_.Ctx();
  EXPECT_FALSE(*k().HasWalletAddress(ctx, DeriveAddressText("q")));
}

}  // namespace
}  // namespace zelk::multisig::testing
