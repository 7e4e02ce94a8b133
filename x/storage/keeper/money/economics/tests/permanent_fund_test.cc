// A top-up of the permanent fund on the keeper's own economics: only a positive amount for a
// finalised permanent deal is taken, and a payer who cannot pay the service fee and the amount
// leaves the fund, the fee and its balance as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/deal/lifecycle/permanent_top_up.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"

namespace zelk::storage::keeper::econtest {
namespace {

// The cases work out their funds from this, but the expected texts spell out 12 and 13, so a
// change here has to be made there too.
constexpr int64_t kFee = 13;

Hash DealId(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// A permanent deal of `owner`, finalised and active, with a permanent top-up fee of 13.
void StorePermanentDeal(EconomicsChain& chain, const Hash& id, const Address& owner) {
  Params p = DefaultParams();
  p.ServiceFees.PermanentFund = core::BigInt(kFee);
  chain.StoreParams(p);
  // The duration and the expiry are left unset, which is what makes the deal permanent; two cases
  // below set one of them to spoil it.
  Intent in;
  in.Owner = owner;
  in.Status = kIntentStatusFinalized;
  in.StorageStatus = kStorageStatusActive;
  chain.StoreIntent(id, in);
}

TEST(PermanentFundTest, TopUpsAreRefusedUnlessAFinalisedPermanentDealTakesThem) {
  const Hash id = DealId(0x3C);
  const Address owner = Acct(0x0C);
  const std::string invalid = "intent lifecycle transition is invalid";
  struct Case {
    std::string name;
    Amount amount;
    std::function<void(EconomicsChain&)> edit;
    std::string want;  // empty: taken
    // Ample for the fee of 13 and an amount of 5, so a case that keeps this default is refused for
    // its amount or its deal, not for want of money.
    int64_t funds = 1000;
  };
  const auto intent = [&](const std::function<void(Intent&)>& change) {
    // Captures by copy, because change refers to a temporary that is gone by the time the case
    // runs its edit.
    return [=](EconomicsChain& chain) {
      Intent in = chain.LoadIntent(id);
      change(in);
      chain.StoreIntent(id, in);
    };
  };
  const std::vector<Case> cases = {
      {"no amount", std::nullopt, nullptr, invalid},
      {"zero", core::BigInt(0), nullptr, invalid},
      {"negative", core::BigInt(-5), nullptr, invalid},
      {"unknown intent", core::BigInt(5),
       [&](EconomicsChain& chain) {
         chain::Context c = chain.Ctx();
         ASSERT_TRUE(chain.K().store(c).Delete(IntentKey(id)).has_value());
       },
       invalid},
      {"uploaded, not finalised", core::BigInt(5),
       intent([](Intent& in) { in.Status = kIntentStatusUploaded; }), invalid},
      {"a term deal", core::BigInt(5), intent([](Intent& in) { in.Policy.DurationSeconds = 86'400; }),
       invalid},
      {"an expiring deal", core::BigInt(5), intent([](Intent& in) { in.ExpiresAtUnix = kChainTime + 1; }),
       invalid},
      {"terminating storage", core::BigInt(5),
       intent([](Intent& in) { in.StorageStatus = kStorageStatusTerminating; }), invalid},
      {"deleted storage", core::BigInt(5),
       intent([](Intent& in) { in.StorageStatus = kStorageStatusDeleted; }), invalid},
      {"a payer short of the amount", core::BigInt(5), nullptr,
       "spendable balance 4aost is smaller than 5aost: insufficient funds", kFee + 4},
      {"a payer short of the fee", core::BigInt(5), nullptr,
       "service fee: spendable balance 12aost is smaller than 13aost: insufficient funds: "
       "insufficient funds",
       kFee - 1},
      {"a payer with exactly the fee and the amount", core::BigInt(5), nullptr, "", kFee + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chain for each case, so that the balance, the fund and the events start from nothing.
    EconomicsChain chain;
    StorePermanentDeal(chain, id, owner);
    chain.Fund(owner, core::BigInt(c.funds));
    // Has to follow StorePermanentDeal, since the edits load or delete the deal stored there.
    if (c.edit) c.edit(chain);
    chain::Context ctx = chain.Ctx();
    auto r = topUpPermanentFund(chain.K(), ctx, owner, id, c.amount);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      // 18 held, less the fee of 13 and the amount of 5, leaves 0. The fund gains only the 5; the
      // fee doesn't go into it.
      EXPECT_EQ(chain.Balance(owner), core::BigInt(0));
      EXPECT_EQ(*PermanentFundBalance(chain.K(), ctx), core::BigInt(5));
      ASSERT_EQ(chain.EventsOf("ostrel.storage_permanent_top_up").size(), 1u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // Also proves that the fee is given back. A payer with 17 pays the fee of 13 first, and the 4
    // left fall short of 5, as the expected text says; the balance must read 17 again.
    EXPECT_EQ(chain.Balance(owner), core::BigInt(c.funds));
    // Read on the context the call was given, so a write left behind by a refused top-up would
    // show.
    EXPECT_EQ(*PermanentFundBalance(chain.K(), ctx), core::BigInt(0));
    EXPECT_TRUE(chain.EventsOf("ostrel.storage_permanent_top_up").empty());
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
