/*
 * Checks the validation rules, byte layout and round trip of the challenge generation state, and
 * the 3-byte assignment marker. Three builders supply valid states, and table cases edit a copy to
 * break or just meet a rule. Every edited state goes through Validate and then the encoder, which
 * must agree on the error text; accepted ones are decoded and compared. Where an edit breaks
 * several rules at once, the expected text also fixes which check comes first, so reordering
 * checks can fail these tests.
 */
#include "x/storage/types/records/state_challenge_gen.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Rand;

// The smallest 64-bit time, which sorts before every other time in the rotation head.
constexpr int64_t kNeverChallenged = std::numeric_limits<int64_t>::min();

// The smallest valid state: one challenge to make, one miner.
ChallengeGenState Fresh() {
  // With one challenge and no rotation slots, the weighted draws have a limit of 1 - 0 = 1 slot.
  // Created counts, picks and head stay empty.
  ChallengeGenState s;
  s.SchemaVersion = 2;
  s.EpochIndex = 1;
  s.EpochChallenges = 1;
  s.ProofDeadlineSeconds = 1;
  s.MinerHighWater = 1;
  s.RosterWeight = 1;
  s.Phase = kGenPhaseWeighted;
  return s;
}

// A valid state in the middle of its rotation phase: 3 of 10 challenges made by the weighted
// draws, miners 4 and 5 waiting in the head.
ChallengeGenState Rotating() {
  ChallengeGenState s;
  s.SchemaVersion = 2;
  s.EpochIndex = 7;
  s.EpochSeed = 99;
  s.EpochChallenges = 10;
  s.RotationSlots = 2;
  s.ProofDeadlineSeconds = 60;
  s.MinerHighWater = 5;
  s.RosterWeight = 100;
  s.Phase = kGenPhaseRotation;
  // The weighted limit is 10 challenges less 2 rotation slots, so 8 means that the weighted slots
  // are used up, although only 3 of them produced a challenge.
  s.WeightedSlot = 8;
  s.WeightedCreated = 3;
  s.Examined = 10;
  s.ReceiptProbes = 10;
  // Picked ids must be distinct, lie in 1 to MinerHighWater and number no more than the challenges
  // created. The waiting head entries must not repeat any of them.
  s.Picked = {1, 2, 3};
  // Ordered by time and then by id, so miner 4 with the smallest time stands first.
  s.RotationHead = {{4, kNeverChallenged}, {5, 100}};
  return s;
}

// A valid terminal state: the target of 10 was reached.
ChallengeGenState Reached() {
  ChallengeGenState s = Rotating();
  s.Phase = kGenPhaseTerminal;
  s.TerminalReason = kGenTerminalTargetReached;
  // 8 weighted and 2 rotated challenges make the target of 10. Five picks are enough for them,
  // since the picked count only has an upper bound.
  s.WeightedCreated = 8;
  s.Rotated = 2;
  s.RotationHead.clear();
  s.Picked = {1, 2, 3, 4, 5};
  return s;
}

std::string Want(std::string_view detail) {
  return detail.empty() ? "<ok>" : "invalid challenge generation state: " + std::string(detail);
}

TEST(ChallengeGenStateRecordTest, ValidationRules) {
  struct Case {
    std::string name;
    std::function<ChallengeGenState()> base;
    std::function<void(ChallengeGenState&)> edit;
    std::string want;  // the detail after the base text; empty: valid
  };
  const auto none = [](ChallengeGenState&) {};
  // Boundary values come in pairs where possible, such as 1024 challenges accepted and 1025
  // refused, so a shifted limit shows up.
  const std::vector<Case> cases = {
      {"fresh", Fresh, none, ""},
      {"rotating", Rotating, none, ""},
      {"target reached", Reached, none, ""},
      {"schema 3", Fresh, [](auto& s) { s.SchemaVersion = 3; }, "schema version 3, want 2"},
      {"epoch 0", Fresh, [](auto& s) { s.EpochIndex = 0; }, "epoch index must be positive"},
      {"no challenges", Fresh, [](auto& s) { s.EpochChallenges = 0; },
       "epoch challenges 0 outside [1,1024]"},
      {"1024 challenges", Fresh, [](auto& s) { s.EpochChallenges = 1024; }, ""},
      {"1025 challenges", Fresh, [](auto& s) { s.EpochChallenges = 1025; },
       "epoch challenges 1025 outside [1,1024]"},
      {"rotation slots equal to the target", Fresh, [](auto& s) { s.RotationSlots = 1; },
       "rotation slots 1 must be below target 1"},
      {"zero deadline", Fresh, [](auto& s) { s.ProofDeadlineSeconds = 0; },
       "proof deadline must be positive"},
      {"phase 0", Fresh, [](auto& s) { s.Phase = 0; }, "phase 0 outside [1,4]"},
      {"phase 5", Fresh, [](auto& s) { s.Phase = 5; }, "phase 5 outside [1,4]"},
      {"created above the target", Fresh,
       [](auto& s) {
         // The sum 1 + 1 exceeds the target of 1. A weighted count of 1 at slot 0 is also wrong,
         // so this text shows that the total is checked first.
         s.WeightedCreated = 1;
         s.FillCreated = 1;
       },
       "created 2 exceeds target 1"},
      {"weighted created above its slot", Fresh, [](auto& s) { s.WeightedCreated = 1; },
       "weighted created 1 slot 0 limit 1"},
      {"weighted slot above its limit", Rotating, [](auto& s) { s.WeightedSlot = 9; },
       "weighted created 3 slot 9 limit 8"},
      {"rotated above the slots", Rotating, [](auto& s) { s.Rotated = 3; },
       "rotated 3 exceeds floor 2"},
      {"examined below created", Rotating, [](auto& s) { s.Examined = 2; },
       "examined 2 probes 10 below created 3"},
      {"more picked than created", Rotating, [](auto& s) { s.Picked.push_back(4); },
       "picked count 4 above created/target"},
      {"picked miner 0", Rotating, [](auto& s) { s.Picked[1] = 0; },
       "picked miner 0 outside high-water 5"},
      {"picked miner above the mark", Rotating, [](auto& s) { s.Picked[1] = 6; },
       "picked miner 6 outside high-water 5"},
      {"picked twice", Rotating, [](auto& s) { s.Picked[2] = 1; }, "duplicate picked miner 1"},
      {"head above capacity", Rotating,
       [](auto& s) {
         // The mark is raised to 9 so that ids 6 to 9 are in range and only the head's length of 6
         // is wrong.
         s.MinerHighWater = 9;
         s.RotationHead = {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}};
       },
       "rotation head 6 exceeds capacity 5"},
      {"head miner above the mark", Rotating, [](auto& s) { s.RotationHead[1].MinerID = 6; },
       "rotation miner 6 outside high-water 5"},
      {"head miner twice, also unsorted", Rotating,
       [](auto& s) {
         // The times also run backwards; the duplicate is reported ahead of the order.
         s.RotationHead = {{4, 100}, {4, 5}};
       },
       "duplicate rotation miner 4"},
      {"unconsumed head miner already picked", Rotating,
       [](auto& s) { s.RotationHead[1].MinerID = 2; },
       "unconsumed rotation miner 2 was already picked"},
      {"consumed head miner already picked", Rotating,
       [](auto& s) {
         // Miner 2 is among the picked ones, but position 1 marks its entry as consumed. The
         // overlap rule covers only entries from the head position onward.
         s.RotationHead = {{2, 1}, {5, 2}};
         s.RotationHeadPos = 1;
       },
       ""},
      {"head unsorted by time", Rotating,
       [](auto& s) {
         s.RotationHead = {{4, 100}, {5, 99}};
       },
       "rotation head is not strictly sorted"},
      {"equal times in ascending ids", Rotating,
       [](auto& s) {
         // Equal times are allowed when the ids ascend, so strict order applies to the pair of
         // time and id.
         s.RotationHead = {{4, 100}, {5, 100}};
       },
       ""},
      {"equal times in descending ids", Rotating,
       [](auto& s) {
         s.RotationHead = {{5, 100}, {4, 100}};
       },
       "rotation head is not strictly sorted"},
      {"smallest time after another", Rotating,
       [](auto& s) {
         // The smallest time gets no exemption from the order: it must come before -1.
         s.RotationHead = {{5, -1}, {4, kNeverChallenged}};
       },
       "rotation head is not strictly sorted"},
      {"terminal with an anchor", Reached, [](auto& s) { s.Anchor = 5; },
       "terminal cursor retains active draw state"},
      {"terminal reason 0", Reached, [](auto& s) { s.TerminalReason = 0; }, "terminal reason 0"},
      {"terminal reason 4", Reached, [](auto& s) { s.TerminalReason = 4; }, "terminal reason 4"},
      {"terminal with a head", Reached,
       [](auto& s) {
         // Miner 9 is above the mark of 5, and that is reported before any complaint about a
         // terminal state that still has a head.
         s.RotationHead = {{9, 1}};
       },
       "rotation miner 9 outside high-water 5"},
      {"terminal shortfall wrong", Reached, [](auto& s) { s.RotationShortfall = 1; },
       "rotation shortfall 1, want 0"},
      {"target terminal short of the target", Reached,
       [](auto& s) {
         // One of the 2 rotation slots is now unfilled, so a shortfall of 1 is correct and the
         // check moves on to the total: 8 + 1 = 9, not 10.
         s.Rotated = 1;
         s.RotationShortfall = 1;
       },
       "target terminal created 9 roster 5/100, want 10 with candidates"},
      {"no candidates", Fresh,
       [](auto& s) {
         // Zero roster weight is valid with this terminal reason; the next case shows that a
         // running state may not have it. The shortfall stays 0 because Fresh has no rotation
         // slots.
         s.RosterWeight = 0;
         s.Phase = kGenPhaseTerminal;
         s.TerminalReason = kGenTerminalNoCandidates;
       },
       ""},
      {"no candidates in phase 1", Fresh, [](auto& s) { s.RosterWeight = 0; },
       "nonterminal cursor has no candidate roster"},
      {"no-candidate terminal with weight", Fresh,
       [](auto& s) {
         // Fresh keeps its roster weight of 1, which contradicts the claim that there were no
         // candidates.
         s.Phase = kGenPhaseTerminal;
         s.TerminalReason = kGenTerminalNoCandidates;
       },
       "no-candidate terminal retains weight or draw work"},
      {"candidates spent", Rotating,
       [](auto& s) {
         // Valid because only 3 of 10 challenges were made. None of the 2 rotation slots was
         // filled, so the shortfall must be exactly 2.
         s.Phase = kGenPhaseTerminal;
         s.TerminalReason = kGenTerminalCandidatesSpent;
         s.RotationHead.clear();
         s.RotationShortfall = 2;
       },
       ""},
      {"candidates spent at the target", Reached,
       [](auto& s) { s.TerminalReason = kGenTerminalCandidatesSpent; },
       "candidates-spent terminal has inconsistent roster/target"},
      {"running with a terminal reason", Rotating, [](auto& s) { s.TerminalReason = 1; },
       "nonterminal cursor retains terminal metadata"},
      {"running at the target", Fresh,
       [](auto& s) {
         // Slot, examined, probe and pick counts all rise with the created count, so the earlier
         // counter rules hold and only the phase is wrong.
         s.WeightedSlot = 1;
         s.WeightedCreated = 1;
         s.Examined = 1;
         s.ReceiptProbes = 1;
         s.Picked = {1};
       },
       "target reached without terminal phase"},
      {"draw cursor above the mark", Rotating, [](auto& s) { s.DrawCursor = 6; },
       "cursor outside miner high-water 5"},
      {"probing without weight", Rotating,
       [](auto& s) {
         // An anchor alone is not enough: the cumulative weight is still 0 while probing is on.
         s.Probing = true;
         s.Anchor = 2;
       },
       "probing cursor lacks anchor/cumulative weight"},
      {"probing", Rotating,
       [](auto& s) {
         s.Probing = true;
         s.Anchor = 2;
         s.Wrapped = true;
         s.CumulativeWeight = 40;
       },
       ""},
      {"not probing but wrapped", Rotating, [](auto& s) { s.Wrapped = true; },
       "inactive probing cursor retains anchor/wrap state"},
      {"not probing with weight summed", Rotating, [](auto& s) { s.CumulativeWeight = 7; }, ""},
      {"weighted phase out of slots", Rotating,
       [](auto& s) {
         // Rotating already stands at slot 8 of 8. The head is cleared because a phase other than
         // rotation may not keep one.
         s.Phase = kGenPhaseWeighted;
         s.RotationHead.clear();
       },
       "weighted phase exhausted its slots"},
      {"scanning after consuming", Rotating,
       [](auto& s) {
         // A scan still filling the head and a position past its first entry exclude each other.
         s.ScanningRotation = true;
         s.RotationHeadPos = 1;
       },
       "scanning rotation already consumed head entries"},
      {"head position past the head", Rotating, [](auto& s) { s.RotationHeadPos = 3; },
       "invalid completed rotation head index"},
      {"head position at the end", Rotating, [](auto& s) { s.RotationHeadPos = 2; }, ""},
      {"fill phase with a head", Rotating, [](auto& s) { s.Phase = kGenPhaseFill; },
       "non-rotation phase retains rotation state"},
      {"fill phase", Rotating,
       [](auto& s) {
         // Clearing the head is what makes this valid; the case before it keeps the head and
         // fails.
         s.Phase = kGenPhaseFill;
         s.RotationHead.clear();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChallengeGenState s = c.base();
    c.edit(s);
    const std::string want = Want(c.want);
    EXPECT_EQ(ErrText(s.Validate()), want);
    // The encoder must refuse exactly what Validate refuses, with the same text, so an invalid
    // state never becomes bytes here.
    auto encoded = EncodeChallengeGenState(s);
    EXPECT_EQ(ErrText(encoded), want);
    if (encoded.has_value()) {
      // Each picked id takes 4 bytes and each head entry 12, a 4-byte id and an 8-byte time.
      // Rotating has 3 picks and 2 entries: 129 + 12 + 24 = 165.
      EXPECT_EQ(encoded->size(), 129 + 4 * s.Picked.size() + 12 * s.RotationHead.size());
      auto back = DecodeChallengeGenState(*encoded);
      ASSERT_TRUE(back.has_value()) << ErrText(back);
      EXPECT_EQ(*back, s);
    } else {
      EXPECT_TRUE(encoded.error().Is(ErrInvalidChallengeGenState()));
    }
  }
}

TEST(ChallengeGenStateRecordTest, DecodeChecksWidthsAndFlagsBeforeValidation) {
  const core::Bytes fresh = EncodeChallengeGenState(Fresh()).value();
  ASSERT_EQ(fresh.size(), 129u);
  const auto with = testing::EditsOf(fresh);
  // Byte offsets in the fixed 129-byte part. The picked count is a big-endian u16, so its low byte
  // is at 114. A field added or resized before one of these moves it.
  constexpr size_t kPhaseAt = 62, kProbingAt = 107, kPickedCountAt = 113, kScanningAt = 122;
  struct Case {
    std::string name;
    core::Bytes value;
    std::string want;
  };
  // Each edit works on its own copy of fresh. Setting the picked count to 1 without adding an id
  // raises the wanted width to 129 + 4 = 133.
  const std::vector<Case> cases = {
      {"128 bytes", core::Bytes(fresh.begin(), fresh.end() - 1), "width 128, want at least 129"},
      {"empty", {}, "width 0, want at least 129"},
      {"one picked entry missing", with([](core::Bytes& b) { b[kPickedCountAt + 1] = 1; }),
       "width 129, want 133"},
      {"one byte extra", with([](core::Bytes& b) { b.push_back(0); }), "width 130, want 129"},
      {"probing byte 2", with([](core::Bytes& b) { b[kProbingAt] = 2; }),
       "canonical boolean must be 0 or 1"},
      {"scanning byte 0xff", with([](core::Bytes& b) { b[kScanningAt] = 0xFF; }),
       "canonical boolean must be 0 or 1"},
      {"phase 7", with([](core::Bytes& b) { b[kPhaseAt] = 7; }), "phase 7 outside [1,4]"},
      {"version 3, wrong length", with([](core::Bytes& b) {
         // Version and width are both wrong, and the width is reported, since the variable lengths
         // are checked before the version.
         b[1] = 3;
         b.push_back(0);
       }),
       "width 130, want 129"},
      {"version 3, probing byte 2", with([](core::Bytes& b) {
         // The flag byte is refused while reading, before validation gets to the version.
         b[1] = 3;
         b[kProbingAt] = 2;
       }),
       "canonical boolean must be 0 or 1"},
      {"version 3", with([](core::Bytes& b) { b[1] = 3; }), "schema version 3, want 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeChallengeGenState(c.value);
    EXPECT_EQ(ErrText(got), Want(c.want));
    if (!got.has_value()) {
      EXPECT_TRUE(got.error().Is(ErrInvalidChallengeGenState()));
    }
  }
}

TEST(ChallengeGenStateRecordTest, OffsetsFromPickedCountOn) {
  ChallengeGenState s = Rotating();
  // A non-zero position, so that its byte can be told from padding zeros.
  s.RotationHeadPos = 1;
  const core::Bytes b = EncodeChallengeGenState(s).value();
  ASSERT_EQ(b.size(), 129u + 12 + 24);
  EXPECT_EQ(b[114], 3);     // picked count
  EXPECT_EQ(b[116], 2);     // head count
  EXPECT_EQ(b[128], 1);     // head position
  // The ids start at 129, right after the fixed part, and each has its low byte last. Three of
  // them end at 140, so the first head entry has its id at 141 to 144 and its time from 145.
  EXPECT_EQ(b[132], 1);     // first picked id
  EXPECT_EQ(b[144], 4);     // first head miner
  EXPECT_EQ(b[145], 0x80);  // its time, the smallest 64-bit value
}

TEST(ChallengeGenStateRecordTest, RandomValidStatesRoundTrip) {
  // The fixed seed makes a failing round repeat on the next run.
  Rand r(109);
  int accepted = 0;
  for (int i = 0; i < 300; ++i) {
    ChallengeGenState s = Rotating();
    s.EpochSeed = r.U64();
    s.EpochStartedAtUnix = r.Int<int64_t>();
    s.RewardCapacityBytesPerOst = r.U64();
    // Starts at 10 to stay above the 3 created challenges, as the examined count may not fall
    // below them.
    s.Examined = 10 + r.Below(1000);
    // Gives 0, 1 or 2; 2 is the end of the two-entry head and still valid.
    s.RotationHeadPos = static_cast<uint16_t>(r.Below(3));
    // Takes the full 64-bit range although the roster weight is 100, so validation must not tie
    // the two together.
    s.CumulativeWeight = r.U64();
    if (r.Bool()) {
      s.Probing = true;
      // Gives 1 to 5, within the miner mark of 5.
      s.Anchor = 1 + static_cast<uint32_t>(r.Below(5));
      // Setting the lowest bit rules out a zero weight, which validation refuses while probing.
      s.CumulativeWeight |= 1;
      s.Wrapped = r.Bool();
    }
    // Any time keeps the head sorted, because the first entry holds the smallest one.
    s.RotationHead[1].LastChallengedAtUnix = r.Int<int64_t>();
    if (s.RotationHead[1].LastChallengedAtUnix == kNeverChallenged) continue;
    auto b = EncodeChallengeGenState(s);
    ASSERT_TRUE(b.has_value()) << ErrText(b);
    EXPECT_EQ(DecodeChallengeGenState(*b).value(), s);
    ++accepted;
  }
  // Skipped rounds are not counted, so this guards against a loop that passes while comparing too
  // little.
  EXPECT_GT(accepted, 250);
}

TEST(ChallengeAssignmentRecordTest, MarkerBytes) {
  // The marker is a big-endian u16 schema followed by one outcome byte, so {2, 1} becomes 0, 2, 1.
  EXPECT_EQ(EncodeChallengeAssignment({2, 1}).value(), (core::Bytes{0, 2, 1}));
  EXPECT_EQ(ErrText(EncodeChallengeAssignment({2, 0})),
            Want("assignment marker schema/outcome 2/0"));
  struct Case {
    core::Bytes value;
    std::string want;
  };
  // An outcome of 0 is refused on reading as on writing, and a marker that is too short or too
  // long fails on its width.
  const std::vector<Case> cases = {
      {{0, 2, 1}, ""},
      {{0, 2, 0}, "assignment marker schema/outcome 2/0"},
      {{0, 3, 1}, "assignment marker schema/outcome 3/1"},
      {{0, 2}, "assignment marker width 2, want 3"},
      {{0, 2, 1, 0}, "assignment marker width 4, want 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = DecodeChallengeAssignment(c.value);
    EXPECT_EQ(ErrText(got), Want(c.want));
    if (got.has_value()) {
      EXPECT_EQ(*got, (ChallengeAssignment{2, 1}));
    }
  }
}

}  // namespace
}  // namespace zelk::storage
