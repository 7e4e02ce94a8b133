// Challenge records with their deadline index, and the build of one challenge per
// (epoch seed, miner, slot).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "x/storage/keeper/assurance/challenges/challenge_build.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"

namespace zelk::storage::keeper::testing {
namespace {

// The few fields these tests need for a record SetChallenge accepts. An id byte of 0 gives the
// all-zero id, and a deadline of 0 an undated challenge.
Challenge OpenChallenge(uint8_t id_byte, int64_t deadline) {
  Challenge c;
  c.SchemaVersion = 2;
  c.ChallengeID.fill(id_byte);
  c.MinerID = 3;
  c.DeadlineUnix = deadline;
  c.ProofType = "merkle-por";
  return c;
}

// Looks up the exact pair of deadline and id, so a moved deadline has to be checked at both its
// old and its new time. A failed read also reports false.
bool Indexed(ChallengeFixture& f, int64_t deadline, const Hash& id) {
  auto v = f.Store().Get(ChallengeDeadlineKey(deadline, id));
  return v && v->has_value();
}

// The roster's receipts are whole active entries: each forward row with its by-intent marker
// and the reverse row of its slot that names it back.
TEST(RosterRows, EachReceiptComesWithItsCompanionRows) {
  ChallengeFixture f;
  f.AddStoringMiner(4, 30'000, 3);
  f.AddStoringMiner(9, 10'000, 1);
  // Pairs of miner id and receipt count, matching the two miners added above; rows are numbered
  // from 1.
  for (const auto& [miner, rows] : std::vector<std::pair<uint32_t, uint32_t>>{{4, 3}, {9, 1}}) {
    for (uint32_t row = 1; row <= rows; ++row) {
      SCOPED_TRACE(std::to_string(miner) + "/" + std::to_string(row));
      const Hash intent = RosterIntent(miner, row);
      EXPECT_EQ(**f.Store().Get(ForwardActiveKey(miner, row)), ForwardActiveValue(intent, 0));
      EXPECT_TRUE(*f.Store().Has(ForwardByIntentKey(miner, intent, row)));
      EXPECT_EQ(**f.Store().Get(ReverseActiveKey(intent, 0)), ReverseActiveValue(miner, row));
    }
  }
}

// Takes one challenge through its life under the same id: stored, moved to a later deadline,
// expired, then stored again.
TEST(ChallengeState, TheDeadlineIndexFollowsOpenChallenges) {
  ChallengeFixture f;
  chain::Context ctx = f.Ctx();
  Challenge c = OpenChallenge(0x31, 500);
  ASSERT_TRUE(SetChallenge(f.k, ctx, c));
  EXPECT_TRUE(Indexed(f, 500, c.ChallengeID));
  // Moving the deadline must also delete the row at 500, or the challenge would be indexed at two
  // times.
  c.DeadlineUnix = 600;
  ASSERT_TRUE(SetChallenge(f.k, ctx, c));
  EXPECT_FALSE(Indexed(f, 500, c.ChallengeID));
  EXPECT_TRUE(Indexed(f, 600, c.ChallengeID));
  // Expiry removes the index row but keeps the record, which is read back whole further down.
  c.Expired = true;
  ASSERT_TRUE(SetChallenge(f.k, ctx, c));
  EXPECT_FALSE(Indexed(f, 600, c.ChallengeID));
  // Storing an already expired record again must not bring its index row back.
  ASSERT_TRUE(SetChallenge(f.k, ctx, c));
  EXPECT_FALSE(Indexed(f, 600, c.ChallengeID));
  auto stored = GetChallenge(f.k, ctx, c.ChallengeID);
  ASSERT_TRUE(stored && stored->found);
  EXPECT_EQ(stored->value, c);

  // Deadline 0 is accepted, but the record gets no index row.
  Challenge undated = OpenChallenge(0x32, 0);
  ASSERT_TRUE(SetChallenge(f.k, ctx, undated));
  EXPECT_FALSE(Indexed(f, 0, undated.ChallengeID));

  // A zero id and a zero miner are each refused, even though the other fields are valid.
  Challenge zero = OpenChallenge(0, 10);
  auto refused = SetChallenge(f.k, ctx, zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "challenge record is invalid");
  Challenge nobody = OpenChallenge(0x33, 10);
  nobody.MinerID = 0;
  EXPECT_FALSE(SetChallenge(f.k, ctx, nobody));
}

TEST(ChallengeBuild, BuildsOnceAndMarksTheSlot) {
  ChallengeFixture f;
  f.StoreParams(4, 0);
  f.AddStoringMiner(1, 10'000, 3);
  chain::Context ctx = f.Ctx();
  // Miner 1, epoch seed 77, slot 5 and an hour to answer; the checks below trace these values into
  // the record, the event and the marker.
  auto built = generateChallenge(f.k, ctx, 1, 77, 5, 3600);
  ASSERT_TRUE(built) << built.error().Text();
  ASSERT_EQ(built->challenges.size(), 1u);
  EXPECT_EQ(built->probes, 4u);  // the pass's first window: sequences 0 to 3
  const Challenge& c = built->challenges[0];
  EXPECT_EQ(c.MinerID, 1u);
  // The seed plus the slot: 77 + 5.
  EXPECT_EQ(c.Nonce, 82u);
  EXPECT_EQ(c.DeadlineUnix, kNow + 3600);
  EXPECT_EQ(c.ShardSize, kShardBytes);
  EXPECT_EQ(c.LeafSize, kLeafBytes);
  ASSERT_EQ(c.LeafIndices.size(), 1u);
  // A shard of 10,000 bytes in leaves of 4096 has three leaves (4096, 4096 and 1808 bytes), so
  // valid indices are 0 to 2.
  EXPECT_LT(c.LeafIndices[0], 3u);
  EXPECT_TRUE(Indexed(f, c.DeadlineUnix, c.ChallengeID));
  // The build also updates the miner's own record, which has to be read again from the store to
  // see it.
  Miner m = f.StoredMiner(1);
  EXPECT_EQ(m.ChallengesAssigned, 1u);
  EXPECT_EQ(m.LastChallengedAtUnix, kNow);
  EXPECT_EQ(f.events.Events().back(),
            (chain::Event{"ostrel.storage_challenge_assigned", {}}
                 .Add("challenge_id", core::HexEncode(c.ChallengeID))
                 .Add("miner_id", "1")
                 .Add("assignment_slot", "5")
                 .Add("epoch_seed", "77")));
  auto marker = f.Store().Get(ChallengeAssignmentKey(77, 1, 5));
  ASSERT_TRUE(marker && marker->has_value());
  EXPECT_EQ(**marker, (core::Bytes{0, 2, 1}));

  // The same slot again reads nothing and builds nothing.
  const size_t events = f.events.Events().size();
  // A repeat succeeds with an empty result instead of failing. The unchanged event and assignment
  // counts show that the miner is not charged twice for one slot.
  auto again = generateChallenge(f.k, ctx, 1, 77, 5, 3600);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->challenges.empty());
  EXPECT_EQ(again->probes, 0u);
  EXPECT_EQ(f.events.Events().size(), events);
  EXPECT_EQ(f.StoredMiner(1).ChallengesAssigned, 1u);
}

// A slot that yields no challenge is still marked as resolved, while the miner's assignment count
// stays at 0.
TEST(ChallengeBuild, NothingToChallengeStillResolvesTheSlot) {
  ChallengeFixture f;
  f.StoreParams(4, 0);
  f.AddStoringMiner(2, 10'000, 2);
  {
    // Both intents are the miner's own files: none is challengeable.
    chain::Context ctx = f.Ctx();
    // The fixture gives each intent a different owner from the miner, so both must be rewritten;
    // one left alone could still be challenged.
    for (uint32_t row = 1; row <= 2; ++row) {
      auto in = GetIntent(f.k, ctx, RosterIntent(2, row));
      ASSERT_TRUE(in && in->found);
      in->value.Owner = RosterAddress(2);
      ASSERT_TRUE(SetIntent(f.k, ctx, RosterIntent(2, row), in->value));
    }
  }
  chain::Context ctx = f.Ctx();
  auto built = generateChallenge(f.k, ctx, 2, 9, 0, 3600);
  ASSERT_TRUE(built) << built.error().Text();
  EXPECT_TRUE(built->challenges.empty());
  // Two receipts put the miner's next sequence at 3, so a full pass covers sequences 0 to 2.
  EXPECT_EQ(built->probes, 3u);
  auto marker = f.Store().Get(ChallengeAssignmentKey(9, 2, 0));
  ASSERT_TRUE(marker && marker->has_value());
  EXPECT_EQ(f.StoredMiner(2).ChallengesAssigned, 0u);
  EXPECT_FALSE(f.StoredMiner(2).ActiveScanInitialized);  // the whole pass was walked
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
