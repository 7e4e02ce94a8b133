// A block entry on a branch of its own, and the clock that is told what each entry cost.
#include "platform/chain/block_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/chain/block_entry_clock.h"
#include "platform/chain/capturing_logger.h"
#include "platform/chain/store/root_multi_store.h"

namespace zelk::chain {
namespace {
namespace block_entry_test {

core::Bytes B(std::string_view s) { return core::ToBytes(s); }

// What one call of Took said. The names are copied into strings, since a string_view need not
// outlive the call.
struct Told {
  std::string pass;
  std::string entry;
  int depth = 0;
  std::chrono::nanoseconds cpu{};
};

// Records what it hears in two forms: `told` keeps finished entries with their times, and `order`
// keeps starts and ends as text, so that a test can compare the nesting in one go. Times stay out
// of `order` because they differ from run to run.
class ListClock final : public BlockEntryClock {
 public:
  void Took(std::string_view pass, std::string_view entry, int depth,
            std::chrono::nanoseconds cpu) override {
    told.push_back({std::string(pass), std::string(entry), depth, cpu});
    order.push_back("took " + std::string(entry) + " at " + std::to_string(depth));
  }
  void Entered(std::string_view pass, std::string_view entry, int depth) override {
    order.push_back("entered " + std::string(entry) + " at " + std::to_string(depth) + " (" +
                    std::string(pass) + ")");
  }
  std::vector<Told> told;
  std::vector<std::string> order;  // what it was told, starts and ends, in turn
};

class BlockEntryTest : public ::testing::Test {
 protected:
  BlockEntryTest() { root_.Mount(key_); }
  // A failed ASSERT leaves a test early, past its own reset. Clearing the clock here keeps the
  // thread from holding a pointer to a clock that died with the test body.
  ~BlockEntryTest() override { SetBlockEntryClock(nullptr); }

  // Reads the root store directly, so a key shows up only once its entry's branch has been written
  // through.
  bool Has(std::string_view k) { return *root_.Store(key_).Has(B(k)); }
  // Writes `k`, then fails when asked.
  BlockEntryStep Write(std::string k, bool fail) {
    // The captures are by value because the step runs after Write has returned. It writes through
    // the context it is handed, not ctx_, so that the write lands in the entry's branch.
    return [this, k, fail](Context& c) -> core::Status {
      if (auto s = c.KVStore(key_).Set(B(k), B("v")); !s) return s;
      if (fail) return core::Fail("no room for " + k);
      return {};
    };
  }

  const StoreKey key_{"toy"};
  RootMultiStore root_;
  EventManager events_;
  GasMeter meter_ = GasMeter::Infinite();
  CapturingLogger logger_;
  // Declared last, because members are built in declaration order and the context is made from the
  // ones above.
  Context ctx_{root_, events_, meter_, logger_, BlockInfo{7, 1700000000, "zelk-test-1", {}}};
};

TEST_F(BlockEntryTest, ASucceedingEntryIsWrittenAndAFailingOneIsNamedAndDropped) {
  EXPECT_TRUE(RunBlockEntry(ctx_, "end_failed", "Good", Write("good", false)));
  // The step sets its key before it fails, so the missing key below shows a dropped write and not
  // one that never happened.
  const core::Status bad = RunBlockEntry(ctx_, "end_failed", "Bad", Write("bad", true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "no room for bad");
  EXPECT_TRUE(Has("good"));
  EXPECT_FALSE(Has("bad"));
  // The entry that succeeded adds no event of its own.
  ASSERT_EQ(events_.Events().size(), 1u);
  EXPECT_EQ(events_.Events()[0],
            (Event{"end_failed", {}}.Add("entry", "Bad").Add("error", "no room for bad")));
}

TEST_F(BlockEntryTest, TheClockIsToldEveryEntryWithItsPassDepthAndTime) {
  ListClock clock;
  // Setting a clock returns the one it replaces: none here, and this test's clock at the end.
  EXPECT_EQ(SetBlockEntryClock(&clock), nullptr);
  const BlockEntryStep outer = [&](Context& c) -> core::Status {
    (void)RunBlockEntry(c, "inner_failed", "InnerGood", Write("inner", false));
    (void)RunBlockEntry(c, "inner_failed", "InnerBad", Write("never", true));
    // Some work of the outer entry's own, so that its time covers more than its inner ones.
    for (int i = 0; i < 2000; ++i) {
      // The modulus keeps rewriting seven keys, which costs time without growing the store.
      if (auto s = c.KVStore(key_).Set(B("outer" + std::to_string(i % 7)), B("v")); !s) return s;
    }
    return {};
  };
  ASSERT_TRUE(RunBlockEntry(ctx_, "end_failed", "Outer", outer));
  ASSERT_FALSE(RunBlockEntry(ctx_, "end_failed", "Failing", Write("failing", true)));
  // Entries are told as they end, so the two inner ones come before Outer although they started
  // after it. Failed entries are told as well.
  ASSERT_EQ(clock.told.size(), 4u);
  struct Want {
    const char* pass;
    const char* entry;
    int depth;
  } want[] = {{"inner_failed", "InnerGood", 1},
              {"inner_failed", "InnerBad", 1},
              {"end_failed", "Outer", 0},
              {"end_failed", "Failing", 0}};
  for (size_t i = 0; i < clock.told.size(); ++i) {
    SCOPED_TRACE(want[i].entry);
    EXPECT_EQ(clock.told[i].pass, want[i].pass);
    EXPECT_EQ(clock.told[i].entry, want[i].entry);
    EXPECT_EQ(clock.told[i].depth, want[i].depth);
    // Zero is allowed, since a short entry may take less than the clock can measure.
    EXPECT_GE(clock.told[i].cpu.count(), 0);
  }
  // Outer's time includes both inner entries and its own 2000 writes, so it must exceed their sum.
  EXPECT_GT(clock.told[2].cpu, clock.told[0].cpu + clock.told[1].cpu);
  // The good inner write passes through Outer's branch to the root. The failed one is gone even
  // though Outer ignored its error and succeeded.
  EXPECT_TRUE(Has("inner"));
  EXPECT_FALSE(Has("never"));
  EXPECT_EQ(SetBlockEntryClock(nullptr), &clock);
}

TEST_F(BlockEntryTest, TheClockIsToldAsEachEntryStartsBeforeWhatRunsInsideIt) {
  ListClock clock;
  SetBlockEntryClock(&clock);
  const BlockEntryStep outer = [&](Context& c) -> core::Status {
    (void)RunBlockEntry(c, "inner_failed", "InnerGood", Write("inner", false));
    (void)RunBlockEntry(c, "inner_failed", "InnerBad", Write("never", true));
    return {};
  };
  ASSERT_TRUE(RunBlockEntry(ctx_, "end_failed", "Outer", outer));
  ASSERT_FALSE(RunBlockEntry(ctx_, "end_failed", "Failing", Write("failing", true)));
  // Depth is 1 only while Outer runs and is back at 0 for Failing, so a failed inner entry must
  // lower it too.
  EXPECT_EQ(clock.order, (std::vector<std::string>{
                             "entered Outer at 0 (end_failed)",
                             "entered InnerGood at 1 (inner_failed)",
                             "took InnerGood at 1",
                             "entered InnerBad at 1 (inner_failed)",
                             "took InnerBad at 1",
                             "took Outer at 0",
                             "entered Failing at 0 (end_failed)",
                             "took Failing at 0",
                         }));
  SetBlockEntryClock(nullptr);
}

TEST_F(BlockEntryTest, AClockHearsOnlyTheEntriesOfItsOwnThread) {
  ListClock clock;
  SetBlockEntryClock(&clock);
  std::thread other([&] {
    // This thread has no clock: its entry runs as before and nobody is told.
    EXPECT_TRUE(RunBlockEntry(ctx_, "end_failed", "Elsewhere", Write("elsewhere", false)));
  });
  // Joining first keeps the two threads from using the shared context and stores at once, and
  // makes the write visible to the check below.
  other.join();
  EXPECT_TRUE(Has("elsewhere"));
  EXPECT_TRUE(clock.told.empty());
  SetBlockEntryClock(nullptr);
  // With the clock removed, entries on this thread run just the same and the old clock hears
  // nothing.
  EXPECT_TRUE(RunBlockEntry(ctx_, "end_failed", "Unclocked", Write("unclocked", false)));
  EXPECT_TRUE(clock.told.empty());
}

}  // namespace block_entry_test
}  // namespace
}  // namespace zelk::chain
