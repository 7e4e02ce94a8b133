// The keeper's termination figures against testing/vectors/termination_quotes.json, which the
// desktop interface's termination quotes are checked against too
// (clients/desktop/ui/src/uploads/queue/terminateQuote.test.ts), so the refund a user is shown
// before stopping an upload is the one the chain settles. With ZELK_WRITE_TERMINATION_VECTORS=1
// the test writes each case's refund and fee from the keeper instead of checking them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/vectors/vector_file.h"
#include "x/storage/keeper/money/economics/settlement.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"

namespace zelk::storage::keeper::econtest {
namespace {

using nlohmann::json;

constexpr const char* kVectorsFile = "testing/vectors/termination_quotes.json";

core::BigInt Amount(const json& e, const char* key) {
  return core::BigInt(e.at(key).get<std::string>());
}

// The refund and fee the keeper settles for one case of the file.
std::pair<core::BigInt, core::BigInt> Cancellation(const json& e) {
  EconomicsChain chain;
  const core::BigInt locked = Amount(e, "locked");
  chain.FundModule("storagev2", locked);
  Params p = DefaultParams();
  p.MinCancellationFee = Amount(e, "min_fee");
  chain.StoreParams(p);
  Intent intent;
  intent.LockedFee = locked;
  intent.Policy.VoluntaryCancellationFeeBPS = e.at("rate_bps").get<uint16_t>();
  const auto receipts = e.at("committed_receipts").get<uint16_t>();
  chain::Context c = chain.Ctx();
  auto got = SettleUnfinalized(chain.K(), c, "ab", intent, std::nullopt, true, {{7, receipts}},
                               {{7, Acct(0x77)}});
  EXPECT_TRUE(got.has_value()) << got.error().Text();
  if (!got) return {};
  return {*got->refund, *got->fee};
}

std::pair<core::BigInt, core::BigInt> EarlyTermination(const json& e) {
  EconomicsChain chain;
  const core::BigInt unreleased = Amount(e, "unreleased");
  chain.FundModule("storagev2", unreleased + 1);
  RewardPools pools = ZeroRewardPools();
  pools.PendingMinerRelease = unreleased;
  chain.SetPools(pools);
  Intent intent;
  intent.PaidFee = Amount(e, "paid_fee");
  DealReleaseTranche t;
  t.Shares = {{1, unreleased + 100, core::BigInt(100)}};
  chain::Context c = chain.Ctx();
  auto got = TerminateFinalized(chain.K(), c, "ef", intent, {t}, e.at("rate_bps").get<uint16_t>());
  EXPECT_TRUE(got.has_value()) << got.error().Text();
  if (!got) return {};
  return {*got->refund, *got->fee};
}

TEST(TerminationVectorsTest, KeeperFiguresMatchTheSharedFile) {
  const bool write = std::getenv("ZELK_WRITE_TERMINATION_VECTORS") != nullptr;
  json doc = vectors::VectorFile(kVectorsFile);
  ASSERT_TRUE(doc.is_object());
  for (const char* section : {"cancellation", "early_termination"}) {
    ASSERT_FALSE(doc[section].empty()) << section;
    for (json& e : doc[section]) {
      SCOPED_TRACE(std::string(section) + ": " + e.at("name").get<std::string>());
      auto [refund, fee] = std::string(section) == "cancellation" ? Cancellation(e)
                                                                   : EarlyTermination(e);
      if (write) {
        e["refund"] = refund.str();
        e["fee"] = fee.str();
        continue;
      }
      EXPECT_EQ(refund.str(), e.at("refund").get<std::string>());
      EXPECT_EQ(fee.str(), e.at("fee").get<std::string>());
    }
  }
  if (write) std::ofstream(vectors::SourcePath(kVectorsFile)) << doc.dump(2) << "\n";
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
