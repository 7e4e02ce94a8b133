// A test chain (test_chain.h) over the store-backed registry's keeper of the challenge fixture,
// with the test's module `M` built over that keeper: epochs open as the epoch clock opens
// them, and the open challenges are read from the committed state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/types/records/state_challenge.h"

namespace zelk::storage::keeper::testing {

template <typename M>
class RosterChain : public fakes::FakeServices, public TestChain {
 public:
  RosterChain() : real(MakeKeeper()), module(real.keeper()) {}

  const Keeper& k() { return real.keeper(); }

  // What the epoch clock does when it opens epoch `index` now: the epoch becomes current and
  // the last epoch's generation state goes.
  void OpenEpoch(uint64_t index) {
    economics.epoch = TestEpoch(index, time);
    chain::Context ctx = Ctx();
    ASSERT_TRUE(k().store(ctx).Delete(ChallengeGenStateKey()));
  }

  // Every challenge in the committed state that has not expired.
  std::vector<Challenge> OpenChallenges() {
    chain::Context ctx = Ctx();
    std::vector<Challenge> out;
    auto it = k().store(ctx).PrefixAscending(core::Bytes{0x93});
    EXPECT_TRUE(it.has_value());
    for (; (*it)->Valid(); (*it)->Next()) {
      auto c = DecodeChallenge((*it)->Value());
      EXPECT_TRUE(c.has_value());
      if (c && !c->Expired) out.push_back(*c);
    }
    EXPECT_TRUE((*it)->Close());
    return out;
  }

  MinerRegistry real;
  M module;
};

}  // namespace zelk::storage::keeper::testing
