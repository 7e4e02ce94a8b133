/*
 * Checks how a BranchStore buffers changes over a parent store and merges them into point reads
 * and walks. The fixture fills an in-memory base and keeps a snapshot of it, so comparing a full
 * walk with the snapshot shows whether the base was touched. Branches stack by taking another
 * branch as parent; each Write moves changes down one level, and a branch destroyed without Write
 * takes its changes with it.
 */
#include "platform/chain/store/branch_store.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chain/store/memory_store.h"
#include "platform/chain/store/tests/store_stack.h"

namespace zelk::chain {
namespace {

using testing::B;
using testing::Drain;
using Rows = std::vector<std::pair<core::Bytes, core::Bytes>>;

// With an empty start and no end the walk is unbounded, so this gives the store's whole contents
// in ascending key order.
Rows All(KVStore& s) { return Drain(s.Ascending({}, std::nullopt)); }

class BranchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gaps between these keys leave room for tests to insert rows between base rows.
    for (const char* k : {"a", "c", "e", "g"}) ASSERT_TRUE(base_.Set(B(k), B(std::string("base-") + k)));
    before_ = All(base_);
  }
  MemoryStore base_;
  Rows before_;
};

TEST_F(BranchStoreTest, ADroppedBranchLeavesItsParentAsItWas) {
  {
    BranchStore branch(base_);
    ASSERT_TRUE(branch.Set(B("a"), B("changed")));
    ASSERT_TRUE(branch.Set(B("b"), B("new")));
    ASSERT_TRUE(branch.Delete(B("c")));
    EXPECT_EQ(*branch.Get(B("a")), B("changed"));
    EXPECT_FALSE(*branch.Has(B("c")));
    // Reads of untouched keys fall through.
    EXPECT_EQ(*branch.Get(B("e")), B("base-e"));
  }
  // The branch went out of scope without Write, so neither its sets nor its delete may show here.
  EXPECT_EQ(All(base_), before_);
}

TEST_F(BranchStoreTest, WriteFlushesWritesAndDeletesAndEmptiesTheBranch) {
  BranchStore branch(base_);
  ASSERT_TRUE(branch.Set(B("a"), B("changed")));
  ASSERT_TRUE(branch.Set(B("b"), B("new")));
  ASSERT_TRUE(branch.Delete(B("c")));
  EXPECT_EQ(All(base_), before_);  // nothing reaches the parent before Write
  ASSERT_TRUE(branch.Write());
  EXPECT_EQ(branch.Buffered(), 0u);
  const Rows want = {{B("a"), B("changed")}, {B("b"), B("new")}, {B("e"), B("base-e")},
                     {B("g"), B("base-g")}};
  EXPECT_EQ(All(base_), want);
  // The emptied branch reads through to its parent, so both walks must give the same rows.
  EXPECT_EQ(All(branch), want);
  // Still usable after Write.
  ASSERT_TRUE(branch.Delete(B("g")));
  ASSERT_TRUE(branch.Write());
  EXPECT_FALSE(*base_.Has(B("g")));
}

TEST_F(BranchStoreTest, MergedWalksHideDeletesAndShowInsertsInBothDirections) {
  BranchStore mid(base_);
  ASSERT_TRUE(mid.Delete(B("c")));
  ASSERT_TRUE(mid.Set(B("d"), B("mid-d")));
  BranchStore top(mid);
  ASSERT_TRUE(top.Set(B("c"), B("top-c")));  // shown again over the middle's delete
  ASSERT_TRUE(top.Delete(B("d")));           // hides the middle's insert
  ASSERT_TRUE(top.Delete(B("g")));           // hides the base's row
  ASSERT_TRUE(top.Set(B("0"), B("top-0")));  // before every base row
  ASSERT_TRUE(top.Set(B("z"), B("top-z")));  // after every base row
  // The base holds a, c, e, g; through mid that reads a, d, e, g; top then adds 0, c and z and
  // hides d and g, leaving 0, a, c, e, z.
  const Rows want = {{B("0"), B("top-0")}, {B("a"), B("base-a")}, {B("c"), B("top-c")},
                     {B("e"), B("base-e")}, {B("z"), B("top-z")}};
  EXPECT_EQ(All(top), want);
  EXPECT_EQ(Drain(top.Descending({}, std::nullopt)), Rows(want.rbegin(), want.rend()));
  // Changes buffered in top must not show in its parent: mid still has d and g and still hides c.
  EXPECT_EQ(All(mid), (Rows{{B("a"), B("base-a")}, {B("d"), B("mid-d")}, {B("e"), B("base-e")},
                            {B("g"), B("base-g")}}));
  // A walk bounded inside the branch rows.
  EXPECT_EQ(Drain(top.Ascending(B("b"), B("e"))), (Rows{{B("c"), B("top-c")}}));
  // A descending walk also takes its bounds as low then high, with the low one included and the
  // high one not.
  EXPECT_EQ(Drain(top.Descending(B("b"), B("f"))),
            (Rows{{B("e"), B("base-e")}, {B("c"), B("top-c")}}));
}

TEST_F(BranchStoreTest, AnInnerBranchWrittenUnderADroppedParentLeavesNothing) {
  {
    BranchStore outer(base_);
    ASSERT_TRUE(outer.Set(B("outer"), B("1")));
    {
      BranchStore inner(outer);
      ASSERT_TRUE(inner.Set(B("inner"), B("2")));
      ASSERT_TRUE(inner.Delete(B("a")));
      // This reaches only outer, where the set and the delete become buffered changes that are
      // lost with outer.
      ASSERT_TRUE(inner.Write());
    }
    EXPECT_EQ(*outer.Get(B("inner")), B("2"));
    EXPECT_FALSE(*outer.Has(B("a")));
  }
  EXPECT_EQ(All(base_), before_);
}

TEST_F(BranchStoreTest, WritingDownAStackReachesTheBase) {
  BranchStore b1(base_);
  BranchStore b2(b1);
  BranchStore b3(b2);
  ASSERT_TRUE(b3.Set(B("a"), B("three")));
  ASSERT_TRUE(b2.Set(B("b"), B("two")));  // a write into a lower level shows through b3
  ASSERT_TRUE(b3.Delete(B("e")));
  EXPECT_EQ(*b3.Get(B("b")), B("two"));
  // The order matters: each Write hands its rows to the next level down, so the topmost branch
  // goes first. Writing b1 earlier would flush it before the rows of b2 and b3 had arrived.
  ASSERT_TRUE(b3.Write());
  ASSERT_TRUE(b2.Write());
  EXPECT_EQ(All(base_), before_);
  ASSERT_TRUE(b1.Write());
  EXPECT_EQ(All(base_), (Rows{{B("a"), B("three")}, {B("b"), B("two")}, {B("c"), B("base-c")},
                              {B("g"), B("base-g")}}));
}

TEST_F(BranchStoreTest, WritingABranchWithAWalkOpenIsABug) {
  BranchStore branch(base_);
  ASSERT_TRUE(branch.Set(B("b"), B("1")));
  auto it = branch.Ascending({}, std::nullopt);
  ASSERT_TRUE(it);
  // The death check runs Write in a child process, so here the branch keeps its buffered row and
  // its open walk, and the lines below can go on using both.
  EXPECT_DEATH((void)branch.Write(), "check failed");
  ASSERT_TRUE((*it)->Close());
  EXPECT_TRUE(branch.Write());
}

}  // namespace
}  // namespace zelk::chain
