/*
 * Covers two readers of a deal's release tranches. GetDealReleaseTranche must name the deal and
 * tranche when a value doesn't decode, and ensureNoDealReleaseTranches must fail if the deal has
 * any row at all. The second reads on past the first row, so a malformed one further back is
 * reported too.
 */
#include "x/storage/keeper/core/state/release_tranches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"

namespace zelk::storage::keeper {
namespace {

using fakes::KeeperHarness;

Hash Deal(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

TEST(ReleaseTranches, ADecodeErrorNamesTheDealAndTheTranche) {
  KeeperHarness h;
  ASSERT_TRUE(h.keeper.store(h.ctx).Set(ReleaseTrancheKey(Deal(7), 3), core::Bytes{1, 2, 3}));
  auto got = GetDealReleaseTranche(h.keeper, h.ctx, Deal(7), 3);
  ASSERT_FALSE(got.has_value());
  // Decoding the same bytes directly gives the decoder's own text, so the test doesn't depend on
  // its wording.
  const auto decoded = DecodeDealReleaseTranche(core::Bytes{1, 2, 3});
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(got.error().Text(), "decode deal release tranche " + core::HexEncode(Deal(7)) +
                                    "/3: " + decoded.error().Text());
  // The decoder's error must also stay reachable as the cause, not only be copied into the text.
  EXPECT_EQ(got.error().Cause() != nullptr ? got.error().Cause()->Text() : "",
            decoded.error().Text());
}

TEST(ReleaseTranches, EveryRowOfADealIsChecked) {
  const std::string base = "deal release tranche invariant is broken";
  DealReleaseTranche good;
  good.StartUnix = 100;
  good.EndUnix = 200;
  good.ReleaseEpochSeconds = 10;
  struct Case {
    std::string name;
    std::vector<std::pair<core::Bytes, bool>> rows;  // key, well-formed value
    std::string want;                               // empty: no error
  };
  core::Bytes short_key = ReleaseTranchePrefix(Deal(7));
  // One byte after the 33-byte prefix gives the length 34. Being 9, it sorts behind the key of
  // tranche 0, so the good row is met first.
  short_key.push_back(9);
  const std::vector<Case> cases = {
      {"no rows", {}, ""},
      {"one good row", {{ReleaseTrancheKey(Deal(7), 0), true}}, base},
      {"a bad value behind a good one",
       {{ReleaseTrancheKey(Deal(7), 0), true}, {ReleaseTrancheKey(Deal(7), 1), false}},
       base + ": deal release tranche width 2"},
      {"a short key behind a good one",
       {{ReleaseTrancheKey(Deal(7), 0), true}, {short_key, true}},
       base + ": tranche key length 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    // Another deal's rows never count.
    ASSERT_TRUE(SetDealReleaseTranche(h.keeper, h.ctx, Deal(8), 0, good));
    for (const auto& [key, well_formed] : c.rows) {
      // Two bytes are too few for a tranche, hence the "width 2" in the wanted text.
      core::Bytes value = well_formed ? *EncodeDealReleaseTranche(good) : core::Bytes{1, 2};
      ASSERT_TRUE(h.keeper.store(h.ctx).Set(key, value));
    }
    auto s = ensureNoDealReleaseTranches(h.keeper, h.ctx, Deal(7));
    if (c.want.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s.has_value());
    // Only the start is compared, so the error may say more after the wanted text.
    EXPECT_TRUE(s.error().Text().starts_with(c.want)) << s.error().Text();
  }
}

}  // namespace
}  // namespace zelk::storage::keeper
