/*
 * Checks the byte formats of the probe generation cursor and of a miner's retrieval record through
 * their encoders and decoders. The cursor tests start from a few valid base states, change a field
 * or two, and expect either a clean round trip or one exact error text, from the encoder and from
 * the decoder alike. Refused cursors cannot be produced by the encoder, so their bytes are patched
 * in by hand at fixed offsets. The retrieval tests cover widths, big-endian field positions, the
 * u128 amount and the schema version. Random inputs come from fixed seeds, so a failure can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/state_probe_gen.h"
#include "x/storage/types/records/state_retrieval.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Pow2;
using testing::Rand;

// A walking cursor in phase 0 with an open scan on miner 3.
ProbeGenState Walking() {
  ProbeGenState s;
  s.SchemaVersion = 2;
  s.EpochIndex = 7;
  s.Seed = 0xDEADBEEF;
  s.MinerHighWater = 5;
  s.StartMinerID = 2;
  s.NextMinerID = 3;
  // An open scan must be on the same miner as the cursor's next miner; moving only one of the two
  // makes the state invalid.
  s.ScanMinerID = 3;
  s.Target = 10;
  s.PerMinerCap = 2;
  s.DeadlineSeconds = 600;
  s.Created = 4;
  // Created 4, examined 9 and target 10 are spaced so that one edit can break one bound: created
  // 10 still meets the target but exceeds examined.
  s.Examined = 9;
  s.ScanInitialized = true;
  s.ScanLimit = 100;
  s.ScanStart = 20;
  // The cursor must stay below the limit, so 99 is the last accepted position for a limit of 100.
  s.ScanCursor = 99;
  return s;
}

// A terminal cursor has to drop its next miner and all scan fields, while the start miner, target
// and counters stay. Phase is left at 0 here, but the random test below also accepts finished
// cursors in phase 1.
ProbeGenState Finished() {
  ProbeGenState s = Walking();
  s.Done = true;
  s.NextMinerID = s.ScanMinerID = 0;
  s.ScanInitialized = false;
  s.ScanLimit = s.ScanStart = s.ScanCursor = 0;
  return s;
}

// With a high-water of 0 there is nobody to visit, so the start miner must be 0 too and the cursor
// must already be done. Target 5 with nothing examined is accepted here, although a finished
// cursor that does have miners is refused for the same counters.
ProbeGenState NoMiners() {
  ProbeGenState s = Finished();
  s.MinerHighWater = 0;
  s.StartMinerID = 0;
  s.Target = 5;
  s.Created = 0;
  s.Examined = 0;
  return s;
}

constexpr std::string_view kBase = "invalid retrieval probe generation state: ";

// Rows with an empty text must encode, decode and compare equal. Other rows must give the same
// text from both directions. Some rows break more than one rule, so they also pin which rule is
// reported first; reordering the checks would change those texts.
TEST(ProbeGenStateTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<ProbeGenState()> make;
    std::string want;  // "" for valid
  };
  // Base and edit are captured by value because the returned closure is kept in the table after
  // this call has ended. Each call of the closure builds a fresh state, so rows cannot affect one
  // another.
  auto with = [](ProbeGenState (*base)(), std::function<void(ProbeGenState&)> f) {
    return [base, f] {
      ProbeGenState s = base();
      f(s);
      return s;
    };
  };
  const std::vector<Case> cases = {
      {"walking with open scan", Walking, ""},
      {"walking with closed scan",
       with(Walking,
            [](auto& s) {
              // Clearing the flag is not enough: a closed scan must also have a zero miner, limit,
              // start and cursor.
              s.ScanInitialized = false;
              s.ScanMinerID = 0;
              s.ScanLimit = s.ScanStart = s.ScanCursor = 0;
            }),
       ""},
      {"finished", Finished, ""},
      {"no miners with target and nothing examined", NoMiners, ""},
      {"seed zero", with(Walking, [](auto& s) { s.Seed = 0; }), ""},
      {"start equals high-water",
       with(Walking, [](auto& s) { s.StartMinerID = s.NextMinerID = s.ScanMinerID = 5; }), ""},
      {"created equals target and examined",
       with(Walking, [](auto& s) { s.Created = s.Target = s.Examined = 10; }), ""},
      {"schema 3", with(Walking, [](auto& s) { s.SchemaVersion = 3; }), "schema version 3, want 2"},
      {"epoch 0", with(Walking, [](auto& s) { s.EpochIndex = 0; }), "epoch index must be positive"},
      {"deadline 0", with(Walking, [](auto& s) { s.DeadlineSeconds = 0; }),
       "deadline seconds must be positive"},
      {"deadline negative", with(Walking, [](auto& s) { s.DeadlineSeconds = -1; }),
       "deadline seconds must be positive"},
      {"per-miner cap 0", with(Walking, [](auto& s) { s.PerMinerCap = 0; }),
       "per-miner cap must be positive"},
      {"phase 2", with(Walking, [](auto& s) { s.Phase = 2; }), "phase 2 outside [0,1]"},
      {"created above target", with(Walking, [](auto& s) { s.Created = 11; }),
       "created 11 target 10 examined 9"},
      {"created above examined", with(Walking, [](auto& s) { s.Created = 10; }),
       "created 10 target 10 examined 9"},
      {"no miners but walking", with(NoMiners, [](auto& s) { s.Done = false; }),
       "zero miner high-water requires an empty terminal cursor"},
      {"no miners with a start", with(NoMiners, [](auto& s) { s.StartMinerID = 1; }),
       "zero miner high-water requires an empty terminal cursor"},
      {"no miners with scan flag", with(NoMiners, [](auto& s) { s.ScanInitialized = true; }),
       "zero miner high-water requires an empty terminal cursor"},
      {"start 0", with(Walking, [](auto& s) { s.StartMinerID = 0; }), "miner high-water 5 start 0"},
      {"start above high-water", with(Walking, [](auto& s) { s.StartMinerID = 6; }),
       "miner high-water 5 start 6"},
      {"next above high-water", with(Walking, [](auto& s) { s.NextMinerID = 6; }),
       "cursor miner outside high-water: next 6 scan 3 high 5"},
      {"scan above high-water", with(Walking, [](auto& s) { s.ScanMinerID = 6; }),
       "cursor miner outside high-water: next 3 scan 6 high 5"},
      {"phase 0 next below start", with(Walking, [](auto& s) { s.NextMinerID = 1; }),
       "phase zero next miner 1 is below start 2"},
      {"phase 1 next at start",
       with(Walking,
            [](auto& s) {
              // Phase one needs a next miner below the start, so 2 against start 2 is already too
              // far. The scan is still on miner 3 and no longer matches, yet the phase text is the
              // one reported.
              s.Phase = 1;
              s.NextMinerID = 2;
            }),
       "phase one next miner 2 reached start 2"},
      {"phase 1 next 0 passes rule 11 and fails the walking rule",
       with(Walking,
            [](auto& s) {
              // Zero is below start 2, which satisfies the phase one bound, so the refusal has to
              // come from the separate need for a nonzero next miner while walking.
              s.Phase = 1;
              s.NextMinerID = 0;
            }),
       "nonterminal cursor has no examined miner"},
      {"phase 1 walking",
       with(Walking,
            [](auto& s) {
              // Raising the start to 4 leaves next miner 3 below it, which makes the phase one
              // cursor valid without touching the scan.
              s.Phase = 1;
              s.StartMinerID = 4;
            }),
       ""},
      {"walking without target",
       with(Walking,
            [](auto& s) {
              // Created has to drop as well, since 4 created against target 0 would fail the
              // counter rule instead.
              s.Target = 0;
              s.Created = 0;
            }),
       "nonterminal cursor has zero target"},
      {"scan cursor at limit", with(Walking, [](auto& s) { s.ScanCursor = 100; }),
       "initialized scan miner 3 limit 100 start 20 cursor 100"},
      {"scan start at limit", with(Walking, [](auto& s) { s.ScanStart = 100; }),
       "initialized scan miner 3 limit 100 start 100 cursor 99"},
      {"scan on another miner", with(Walking, [](auto& s) { s.ScanMinerID = 4; }),
       "initialized scan miner 4 limit 100 start 20 cursor 99"},
      {"scan limit 0", with(Walking, [](auto& s) { s.ScanLimit = s.ScanStart = s.ScanCursor = 0; }),
       "initialized scan miner 3 limit 0 start 0 cursor 0"},
      {"closed scan keeps a miner",
       with(Walking,
            [](auto& s) {
              // The scan miner stays at 3 on purpose; it is the only leftover that this row tests.
              s.ScanInitialized = false;
              s.ScanLimit = s.ScanStart = s.ScanCursor = 0;
            }),
       "inactive scan retains miner/geometry"},
      {"finished with target and nothing examined",
       with(Finished,
            [](auto& s) {
              // Created is cleared too, because 4 created with 0 examined would be refused by the
              // counter rule before this one.
              s.Examined = 0;
              s.Created = 0;
            }),
       "terminal cursor has no examined work"},
      {"finished without target and nothing examined",
       with(Finished, [](auto& s) { s.Target = s.Examined = s.Created = 0; }), ""},
      {"finished keeps next", with(Finished, [](auto& s) { s.NextMinerID = 3; }),
       "terminal cursor retains active scan state"},
      {"finished keeps scan cursor", with(Finished, [](auto& s) { s.ScanCursor = 1; }),
       "terminal cursor retains active scan state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeGenState s = c.make();
    auto encoded = EncodeProbeGenState(s);
    if (c.want.empty()) {
      ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
      EXPECT_EQ(encoded->size(), 93u);
      auto decoded = DecodeProbeGenState(*encoded);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      EXPECT_EQ(*decoded, s);
      continue;
    }
    EXPECT_EQ(ErrText(encoded), std::string(kBase) + c.want);
    EXPECT_TRUE(encoded.error().Is(ErrInvalidProbeGenState()));
    // The same record written without its checks is refused by the decoder with the same error.
    ProbeGenState valid = Walking();
    // The valid encoding only supplies a buffer of 93 bytes. The writes below cover offsets 0 to
    // 92 without a gap, so nothing of the valid state is left in it.
    core::Bytes bytes = *EncodeProbeGenState(valid);
    // Writes the low bytes of a number in big-endian order: version 3 at width 2 is shifted by 8
    // and then by 0, giving the bytes 0 and 3.
    const auto put = [&](size_t at, uint64_t v, int width) {
      for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    };
    put(0, s.SchemaVersion, 2);
    put(2, s.EpochIndex, 8);
    put(10, s.Seed, 8);
    put(18, s.MinerHighWater, 4);
    put(22, s.StartMinerID, 4);
    put(26, s.NextMinerID, 4);
    put(30, s.ScanMinerID, 4);
    put(34, s.Target, 4);
    put(38, s.PerMinerCap, 4);
    // The cast keeps the bit pattern, so a deadline of -1 is written as eight 0xFF bytes and must
    // still be refused as not positive.
    put(42, static_cast<uint64_t>(s.DeadlineSeconds), 8);
    put(50, s.Created, 8);
    put(58, s.Examined, 8);
    put(66, s.Phase, 1);
    put(67, s.ScanInitialized, 1);
    put(68, s.ScanLimit, 8);
    put(76, s.ScanStart, 8);
    put(84, s.ScanCursor, 8);
    put(92, s.Done, 1);
    EXPECT_EQ(ErrText(DecodeProbeGenState(bytes)), std::string(kBase) + c.want);
  }
}

TEST(ProbeGenStateTest, DecodeChecksWidthThenBooleansThenVersion) {
  const core::Bytes good = *EncodeProbeGenState(Walking());
  for (size_t width : {0, 92, 94}) {
    SCOPED_TRACE(width);
    core::Bytes v = good;
    // Growing to 94 adds one zero byte after an otherwise valid record, so the extra length is the
    // only thing wrong.
    v.resize(width, 0);
    EXPECT_EQ(ErrText(DecodeProbeGenState(v)),
              std::string(kBase) + "width " + std::to_string(width) + ", want 93");
  }
  // Offset 67 holds ScanInitialized and offset 92 holds Done, the two bytes that may only be 0 or
  // 1.
  for (size_t at : {67, 92}) {
    SCOPED_TRACE(at);
    core::Bytes v = good;
    v[at] = 2;
    v[1] = 3;  // a wrong version too: the boolean is read first
    auto r = DecodeProbeGenState(v);
    EXPECT_EQ(ErrText(r), std::string(kBase) + "canonical boolean must be 0 or 1");
    EXPECT_TRUE(r.error().Is(ErrInvalidProbeGenState()));
  }
  core::Bytes v = good;
  v[1] = 3;
  EXPECT_EQ(ErrText(DecodeProbeGenState(v)), std::string(kBase) + "schema version 3, want 2");
  EXPECT_EQ(*EncodeProbeGenState(Walking()), good);  // deterministic
}

// The draws are constrained so that each cursor obeys the rules of the table above; a refusal here
// means that the generator and the rules disagree.
TEST(ProbeGenStateTest, RoundTripsRandomValidCursors) {
  Rand r(110);
  for (int i = 0; i < 500; ++i) {
    ProbeGenState s;
    s.SchemaVersion = 2;
    // Setting the low bit keeps the epoch from being zero, which would be refused.
    s.EpochIndex = r.U64() | 1;
    s.Seed = r.U64();
    s.MinerHighWater = 1 + static_cast<uint32_t>(r.Below(1000));
    s.StartMinerID = 1 + static_cast<uint32_t>(r.Below(s.MinerHighWater));
    s.Target = 1 + static_cast<uint32_t>(r.Below(100));
    s.PerMinerCap = 1 + static_cast<uint32_t>(r.Below(10));
    s.DeadlineSeconds = 1 + static_cast<int64_t>(r.Below(1 << 20));
    // Examined is at least the target and created is at most the target, so created can exceed
    // neither.
    s.Examined = r.Below(1000) + s.Target;
    s.Created = r.Below(s.Target + 1);
    s.Phase = static_cast<uint8_t>(r.Below(2));
    s.Done = r.Bool();
    if (!s.Done) {
      if (s.Phase == 0) {
        // Phase zero walks from the start up to and including the high-water: start 2 and
        // high-water 5 draw 0 to 3 and give miners 2 to 5.
        s.NextMinerID =
            s.StartMinerID + static_cast<uint32_t>(r.Below(s.MinerHighWater - s.StartMinerID + 1));
      } else if (s.StartMinerID > 1) {
        s.NextMinerID = 1 + static_cast<uint32_t>(r.Below(s.StartMinerID - 1));
      } else {
        // No miner ID lies below start 1, so phase one has nowhere to walk and the cursor falls
        // back to phase zero.
        s.Phase = 0;
        s.NextMinerID = s.StartMinerID;
      }
      if (r.Bool()) {
        s.ScanInitialized = true;
        s.ScanMinerID = s.NextMinerID;
        // The limit is at least 1, which leaves room for a start and a cursor below it, and the
        // reduced bound keeps the addition from wrapping to 0.
        s.ScanLimit = 1 + r.Below(UINT64_MAX - 1);
        s.ScanStart = r.Below(s.ScanLimit);
        // Drawn independently of the scan start, so the cursor may lie below it; only the limit
        // bounds both.
        s.ScanCursor = r.Below(s.ScanLimit);
      }
    }
    SCOPED_TRACE(i);
    auto encoded = EncodeProbeGenState(s);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    auto decoded = DecodeProbeGenState(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, s);
  }
}

RetrievalState RandomRetrieval(Rand& r) {
  RetrievalState s;
  // Must be 2 for the round trip to compare equal, because the decoder returns the stored version
  // and the encoder stores 2.
  s.SchemaVersion = 2;
  s.MinerID = r.Int<uint32_t>();
  s.RetrievalJudgeEpoch = r.U64();
  s.RetrievalWindowAssigned = r.U64();
  s.RetrievalWindowMissed = r.U64();
  s.RetrievalProbeSuccess = r.U64();
  s.RetrievalProbeBytes = r.U64();
  s.RetrievalQualityBps = r.Int<uint32_t>();
  s.RetrievalJudgedWindows = r.U64();
  s.RetrievalBadWindows = r.U64();
  s.RetrievalSuspendUntilUnix = r.Int<int64_t>();
  s.LastRetrievalSlashAtUnix = r.Int<int64_t>();
  s.TotalRetrievalSlashed = r.Amount128();
  s.RetrievalProbeEpoch = r.U64();
  s.RetrievalEpochProbes = r.Int<uint32_t>();
  return s;
}

TEST(RetrievalStateTest, RoundTripsAndLaysOutFields) {
  Rand r(1101);
  for (int i = 0; i < 300; ++i) {
    const RetrievalState s = RandomRetrieval(r);
    auto encoded = EncodeRetrievalState(s);
    ASSERT_TRUE(encoded.has_value());
    ASSERT_EQ(encoded->size(), 110u);
    auto decoded = DecodeRetrievalState(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, s);
  }
  RetrievalState s;
  s.SchemaVersion = 7;
  s.MinerID = 0x01020304;
  s.RetrievalQualityBps = 9999;
  // The largest amount that fits fills its 16 bytes, offsets 82 to 97, with 0xFF, so a shifted
  // field would show at either edge.
  s.TotalRetrievalSlashed = Pow2(128) - 1;
  s.RetrievalEpochProbes = 0xA0B0C0D0;
  const core::Bytes b = *EncodeRetrievalState(s);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 2);  // the version written whatever the field holds
  EXPECT_EQ(core::Bytes(b.begin() + 2, b.begin() + 6), (core::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(b[48], 0x27);  // 9999 at offset 46
  EXPECT_EQ(b[49], 0x0F);
  EXPECT_EQ(core::Bytes(b.begin() + 82, b.begin() + 98), core::Bytes(16, 0xFF));
  EXPECT_EQ(core::Bytes(b.begin() + 106, b.end()), (core::Bytes{0xA0, 0xB0, 0xC0, 0xD0}));
  EXPECT_EQ(DecodeRetrievalState(b)->SchemaVersion, 2);
}

TEST(RetrievalStateTest, Refusals) {
  RetrievalState s;
  // The first value that needs a 17th byte. A negative amount, tried next, is refused with the
  // same error.
  s.TotalRetrievalSlashed = Pow2(128);
  EXPECT_EQ(ErrText(EncodeRetrievalState(s)), "u128 overflow");
  EXPECT_TRUE(EncodeRetrievalState(s).error().Is(ErrU128Overflow()));
  s.TotalRetrievalSlashed = core::BigInt(-1);
  EXPECT_EQ(ErrText(EncodeRetrievalState(s)), "u128 overflow");
  // An unset amount is no error for this record: it still encodes, and the result serves as the
  // base for the width and version checks.
  s.TotalRetrievalSlashed.reset();
  const core::Bytes good = *EncodeRetrievalState(s);
  for (size_t width : {0, 109, 111}) {
    SCOPED_TRACE(width);
    core::Bytes v = good;
    v.resize(width, 0);
    EXPECT_EQ(ErrText(DecodeRetrievalState(v)),
              "retrieval state width " + std::to_string(width) + ", want 110");
  }
  core::Bytes v = good;
  v[1] = 1;
  EXPECT_EQ(ErrText(DecodeRetrievalState(v)), "retrieval state schema version 1, want 2");
}

}  // namespace
}  // namespace zelk::storage
