/*
 * Exercises a Context and the branches made from it over a real root store with two mounted
 * modules. A branch collects store writes and events of its own; Write hands both to the context
 * it was opened from, and destroying the branch without Write discards them. Gas and log lines
 * take another path: they go straight to the meter and logger shared with the parent, whatever
 * becomes of the branch. The tests therefore compare what the root store and the fixture's event
 * manager hold before and after each Write or drop.
 */
#include "platform/chain/context.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chain/capturing_logger.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/store/root_multi_store.h"
#include "platform/core/status_macros.h"

namespace zelk::chain {
namespace {

core::Bytes B(std::string_view s) { return core::ToBytes(s); }

// Reduces the events to their type names, in emission order, so that a test can compare the whole
// sequence at once.
std::vector<std::string> Types(const EventManager& events) {
  std::vector<std::string> out;
  for (const Event& e : events.Events()) out.push_back(e.type);
  return out;
}

class ContextTest : public ::testing::Test {
 protected:
  // ctx_ is already constructed when this body runs, so the stores are mounted after the context
  // received root_ but before a test asks it for one.
  ContextTest() {
    root_.Mount(storage_);
    root_.Mount(agentkey_);
  }
  // The rows of a module store, as "key=value" texts in key order.
  std::vector<std::string> Rows(const StoreKey& key) {
    // Reads from root_ and not through ctx_, so it shows just what has reached the root and
    // charges nothing to meter_.
    std::vector<std::string> out;
    auto it = root_.Store(key).Ascending({}, std::nullopt);
    EXPECT_TRUE(it);
    for (; (*it)->Valid(); (*it)->Next()) {
      out.push_back(std::string(core::AsText((*it)->Key())) + "=" +
                    std::string(core::AsText((*it)->Value())));
    }
    EXPECT_TRUE((*it)->Close());
    return out;
  }

  // Members are constructed in declaration order and ctx_ is built from root_, events_, meter_ and
  // logger_, so it has to stay below them.
  const StoreKey storage_{"storagev2"};
  const StoreKey agentkey_{"agentkey"};
  RootMultiStore root_;
  EventManager events_;
  GasMeter meter_ = GasMeter::Infinite();
  CapturingLogger logger_;
  Context ctx_{root_, events_, meter_, logger_,
               BlockInfo{42, 1700000000, "ostrel-1", {0xAB, 0xCD}}};
};

// An operation in a branch: three writes and an event, then a failure when asked.
core::Status WriteThreeThen(const Context& ctx, const StoreKey& key, bool fail) {
  GasKVStore store = ctx.KVStore(key);
  // The first refused write returns at once, so the later keys are not tried and the event is not
  // emitted. The gas test relies on this.
  for (const char* k : {"r1", "r2", "r3"}) RETURN_IF_ERROR(store.Set(B(k), B("v")));
  ctx.EventManager().Emit(Event{"ostrel.storage.three", {}});
  // The failure comes after the writes and the event so that the branch has something of each kind
  // to lose.
  if (fail) return core::Fail("step four failed");
  return {};
}

TEST_F(ContextTest, AFailedBranchLeavesNoWritesAndNoEvents) {
  ASSERT_TRUE(ctx_.KVStore(storage_).Set(B("before"), B("1")));
  {
    // Nobody calls Write on this branch; leaving the scope is what discards r1 to r3 and the
    // event.
    auto branch = ctx_.Branch();
    ASSERT_FALSE(WriteThreeThen(branch->Ctx(), storage_, true));
    // Inside the branch its own writes show.
    EXPECT_TRUE(*branch->Ctx().KVStore(storage_).Has(B("r2")));
  }
  EXPECT_EQ(Rows(storage_), std::vector<std::string>{"before=1"});
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(ContextTest, AWrittenBranchAppendsItsEventsAfterTheCallers) {
  ctx_.EventManager().Emit(Event{"caller.before", {}});
  auto branch = ctx_.Branch();
  ASSERT_TRUE(WriteThreeThen(branch->Ctx(), storage_, false));
  // Emitted on the caller after the branch was opened and before its write: still first.
  ctx_.EventManager().Emit(Event{"caller.meanwhile", {}});
  // The operation succeeded, yet the root stays empty until Write.
  EXPECT_TRUE(Rows(storage_).empty());
  branch->Write();
  EXPECT_EQ(Rows(storage_), (std::vector<std::string>{"r1=v", "r2=v", "r3=v"}));
  // The branch's event was emitted before caller.meanwhile but comes after it, because events join
  // the caller's list at Write and not at the time they were emitted.
  EXPECT_EQ(Types(events_),
            (std::vector<std::string>{"caller.before", "caller.meanwhile", "ostrel.storage.three"}));
  // A branch can be written once. The second call aborts the process, which the death test runs in
  // a child so that this one goes on.
  EXPECT_DEATH(branch->Write(), "check failed");
}

TEST_F(ContextTest, NestedBranchesCompose) {
  auto outer = ctx_.Branch();
  outer->Ctx().EventManager().Emit(Event{"outer.first", {}});
  ASSERT_TRUE(outer->Ctx().KVStore(storage_).Set(B("outer"), B("1")));
  {
    auto inner = outer->Ctx().Branch();
    ASSERT_TRUE(WriteThreeThen(inner->Ctx(), agentkey_, false));
    // This moves the inner writes and event one level up, into outer, and not to the root.
    inner->Write();
  }
  {
    auto dropped = outer->Ctx().Branch();
    ASSERT_FALSE(WriteThreeThen(dropped->Ctx(), storage_, true));
  }
  outer->Ctx().EventManager().Emit(Event{"outer.last", {}});
  // inner was written, but outer still holds its rows back.
  EXPECT_TRUE(Rows(agentkey_).empty());
  outer->Write();
  EXPECT_EQ(Rows(storage_), std::vector<std::string>{"outer=1"});
  EXPECT_EQ(Rows(agentkey_), (std::vector<std::string>{"r1=v", "r2=v", "r3=v"}));
  // The storage event appears once: inner's copy took its place between outer's two events, and
  // the one from the dropped branch is gone.
  EXPECT_EQ(Types(events_),
            (std::vector<std::string>{"outer.first", "ostrel.storage.three", "outer.last"}));
}

TEST_F(ContextTest, ABranchWrittenUnderADroppedParentLeavesNothing) {
  {
    auto outer = ctx_.Branch();
    auto inner = outer->Ctx().Branch();
    ASSERT_TRUE(WriteThreeThen(inner->Ctx(), storage_, false));
    inner->Write();
    // Proves that inner's event did reach outer, so the empty results below come from dropping
    // outer.
    EXPECT_EQ(outer->Ctx().EventManager().Events().size(), 1u);
  }
  EXPECT_TRUE(Rows(storage_).empty());
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(ContextTest, BranchesShareTheGasMeterAndOutOfGasDropsTheBranch) {
  // Two writes cost 2 * 2090 = 4180, which fits in 5000; the flat 2000 of the third brings the
  // total to 6180, past the limit.
  GasMeter meter(5000);
  Context ctx = ctx_.WithGasMeter(meter);
  auto branch = ctx.Branch();
  // Each write is 2000 flat + 30 per byte: the third cannot be paid for.
  core::Status s = WriteThreeThen(branch->Ctx(), storage_, false);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kOutOfGasKind));
  // Two writes of a 2-byte key and a 1-byte value, then the third write's flat cost.
  EXPECT_EQ(meter.Consumed(), 2 * (2000 + 30 * 3) + 2000);
  // The branch reports the same total because it charges the caller's meter and has no meter of
  // its own.
  EXPECT_EQ(branch->Ctx().GasMeter().Consumed(), meter.Consumed());
  // r1 and r2 were paid for and written in the branch, and dropping it still removes them.
  branch.reset();
  EXPECT_TRUE(Rows(storage_).empty());
}

TEST_F(ContextTest, BlockFactsAndLogger) {
  EXPECT_EQ(ctx_.BlockHeight(), 42);
  EXPECT_EQ(ctx_.BlockTime(), 1700000000);
  EXPECT_EQ(ctx_.BlockTimeUtc(), (UtcTime{2023, 11, 14, 22, 13, 20}));
  EXPECT_EQ(ctx_.ChainId(), "ostrel-1");
  EXPECT_EQ(core::Bytes(ctx_.ProposerAddress().begin(), ctx_.ProposerAddress().end()),
            (core::Bytes{0xAB, 0xCD}));
  auto branch = ctx_.Branch();
  EXPECT_EQ(branch->Ctx().BlockHeight(), 42);
  branch->Ctx().Logger().Info("swept", {{"module", "storagev2"}, {"count", "3"}});
  // The line arrived although the branch was not written: logging is not held back as events are.
  ASSERT_EQ(logger_.Lines().size(), 1u);
  EXPECT_EQ(logger_.Lines()[0],
            (CapturingLogger::Line{LogLevel::kInfo, "swept", {{"module", "storagev2"}, {"count", "3"}}}));
  // WithBlock returns a changed context and leaves the one it was called on at height 42.
  Context later = ctx_.WithBlock(BlockInfo{43, 1700000005, "ostrel-1", {}});
  EXPECT_EQ(later.BlockHeight(), 43);
  EXPECT_EQ(ctx_.BlockHeight(), 42);
}

}  // namespace
}  // namespace zelk::chain
