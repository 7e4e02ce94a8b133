/*
 * Checks how stores are reached by key through a RootMultiStore and through a BranchMultiStore
 * laid over it. Each key must be mounted once on the root before use. The branch makes a branch
 * store for a key when that key is first asked for, and its Write sends the changes of those
 * stores to the root together.
 */
#include <gtest/gtest.h>

#include "platform/chain/store/branch_multi_store.h"
#include "platform/chain/store/root_multi_store.h"
#include "platform/chain/store/tests/store_stack.h"

namespace zelk::chain {
namespace {

using testing::B;

TEST(MultiStoreTest, ModulesHaveSeparateStores) {
  RootMultiStore root;
  const StoreKey a("storagev2"), b("agentkey");
  root.Mount(a);
  root.Mount(b);
  EXPECT_TRUE(root.IsMounted(a));
  EXPECT_FALSE(root.IsMounted(StoreKey("other")));
  ASSERT_TRUE(root.Store(a).Set(B("k"), B("in a")));
  EXPECT_FALSE(*root.Store(b).Has(B("k")));
  EXPECT_EQ(&root.Store(StoreKey("storagev2")), &root.Store(a));  // keys compare by name
}

TEST(MultiStoreTest, BranchesAreMadeOnFirstUseAndWrittenTogether) {
  RootMultiStore root;
  const StoreKey a("a"), b("b"), c("c");
  for (const StoreKey& k : {a, b, c}) root.Mount(k);
  ASSERT_TRUE(root.Store(c).Set(B("row"), B("root")));
  {
    BranchMultiStore branch(root);
    EXPECT_EQ(branch.Branched(), 0u);
    ASSERT_TRUE(branch.Store(a).Set(B("row"), B("from branch")));
    // The row doesn't exist, but asking for the store is enough to create its branch, so b counts
    // below.
    ASSERT_TRUE(branch.Store(b).Delete(B("none")));
    EXPECT_EQ(branch.Branched(), 2u);  // c was never touched
    EXPECT_FALSE(*root.Store(a).Has(B("row")));
    branch.Write();
    // Write keeps the branch stores in place, so the count doesn't fall back to 0.
    EXPECT_EQ(branch.Branched(), 2u);
  }
  EXPECT_EQ(*root.Store(a).Get(B("row")), B("from branch"));
  EXPECT_EQ(*root.Store(c).Get(B("row")), B("root"));
  {
    BranchMultiStore dropped(root);
    ASSERT_TRUE(dropped.Store(c).Delete(B("row")));
  }
  EXPECT_EQ(*root.Store(c).Get(B("row")), B("root"));
}

TEST(MultiStoreTest, AStoreOfTheMountingsOwnIsTheOneItsKeyReaches) {
  RootMultiStore root;
  auto own = std::make_unique<MemoryStore>();
  // Mounting moves the ownership into root, so the raw pointer is kept to compare addresses and
  // stays valid only while root holds the store.
  MemoryStore* kept = own.get();
  ASSERT_TRUE(kept->Set(B("k"), B("before mounting")));
  root.Mount(StoreKey("own"), std::move(own));
  EXPECT_EQ(&root.Store(StoreKey("own")), kept);
  EXPECT_EQ(*root.Store(StoreKey("own")).Get(B("k")), B("before mounting"));
  EXPECT_DEATH(root.Mount(StoreKey("own"), std::make_unique<MemoryStore>()), "check failed");
}

TEST(MultiStoreTest, AnUnmountedKeyIsAWiringFault) {
  RootMultiStore root;
  // An unknown key ends the process instead of giving an error the caller could handle.
  EXPECT_DEATH(root.Store(StoreKey("missing")), "check failed");
  root.Mount(StoreKey("x"));
  EXPECT_DEATH(root.Mount(StoreKey("x")), "check failed");
}

}  // namespace
}  // namespace zelk::chain
