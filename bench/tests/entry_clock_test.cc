// The block entries' costs by path: processor time and the store accesses each entry made.
#include "bench/entry_clock.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/chain/block_entry.h"
#include "platform/chain/capturing_logger.h"
#include "platform/chain/store/root_multi_store.h"

namespace zelk::bench {
namespace {
namespace entry_clock_test {

class EntryClockTest : public ::testing::Test {
 protected:
  EntryClockTest() { root_.Mount(key_); }
  ~EntryClockTest() override { chain::SetBlockEntryClock(nullptr); }

  // An entry that makes `n` accesses of its own, then runs `inner` inside it.
  chain::BlockEntryStep Reads(uint64_t n, std::function<void(chain::Context&)> inner = {}) {
    return [this, n, inner](chain::Context& c) -> core::Status {
      accesses_ += n;
      if (inner) inner(c);
      return {};
    };
  }

  const chain::StoreKey key_{"toy"};
  chain::RootMultiStore root_;
  chain::EventManager events_;
  chain::GasMeter meter_ = chain::GasMeter::Infinite();
  chain::CapturingLogger logger_;
  chain::Context ctx_{root_, events_, meter_, logger_,
                      chain::BlockInfo{7, 1700000000, "zelk-test-1", {}}};
  uint64_t accesses_ = 0;
};

TEST_F(EntryClockTest, EachPathHasTheAccessesMadeBetweenItsEntrysStartAndEnd) {
  EntryClock clock;
  clock.CountWith([this] { return accesses_; });
  chain::SetBlockEntryClock(&clock);
  accesses_ = 1000;  // made before any entry: no entry's
  const auto end = chain::kEndBlockFailedEvent;
  ASSERT_TRUE(chain::RunBlockEntry(ctx_, end, "storagev2", Reads(5, [&](chain::Context& c) {
    (void)chain::RunBlockEntry(c, end, "Sweep", Reads(7));
    accesses_ += 100;  // the module's own, between its entries
    (void)chain::RunBlockEntry(c, end, "Lifecycle", Reads(11, [&](chain::Context& d) {
      (void)chain::RunBlockEntry(d, end, "AutoFinalize", Reads(13));
    }));
  })));
  ASSERT_TRUE(chain::RunBlockEntry(ctx_, chain::kBeginBlockFailedEvent, "ostrel", Reads(17)));
  // A second block's entry of a path already taken adds to it.
  ASSERT_TRUE(chain::RunBlockEntry(ctx_, chain::kBeginBlockFailedEvent, "ostrel", Reads(19)));
  const EntryClock::Taken taken = clock.Take();
  const std::map<std::string, uint64_t> want = {
      {"storagev2.end", 5 + 7 + 100 + 11 + 13},
      {"storagev2.end/Sweep", 7},
      {"storagev2.end/Lifecycle", 11 + 13},
      {"storagev2.end/Lifecycle/AutoFinalize", 13},
      {"ostrel.begin", 17 + 19},
  };
  EXPECT_EQ(taken.accesses, want);
  ASSERT_EQ(taken.cpu.size(), want.size());
  for (const auto& [path, n] : want) EXPECT_TRUE(taken.cpu.contains(path)) << path;
  EXPECT_TRUE(clock.Take().accesses.empty());
}

TEST_F(EntryClockTest, WithoutACounterOrAStartItsAccessesAreNone) {
  EntryClock clock;
  chain::SetBlockEntryClock(&clock);
  ASSERT_TRUE(chain::RunBlockEntry(ctx_, chain::kEndBlockFailedEvent, "uncounted", Reads(3)));
  EXPECT_EQ(clock.Take().accesses, (std::map<std::string, uint64_t>{{"uncounted.end", 0}}));
  // Installed inside an entry: the outer one started before and has no count; the inner has.
  chain::SetBlockEntryClock(nullptr);
  clock.CountWith([this] { return accesses_; });
  ASSERT_TRUE(chain::RunBlockEntry(ctx_, chain::kEndBlockFailedEvent, "outer",
                                   Reads(2, [&](chain::Context& c) {
                                     chain::SetBlockEntryClock(&clock);
                                     (void)chain::RunBlockEntry(c, "x", "inner", Reads(4));
                                   })));
  chain::SetBlockEntryClock(nullptr);
  EXPECT_EQ(clock.Take().accesses, (std::map<std::string, uint64_t>{{"inner", 4}}));
}

}  // namespace entry_clock_test
}  // namespace
}  // namespace zelk::bench
