/*
 * Checks how an end spreads along a chain of cancel tokens: down to descendants and across copies,
 * but not up to a parent. One test ends tokens by Cancel, the other by a deadline, and each checks
 * the reason that Err reports.
 */
#include "platform/http/cancel_token.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelk::http {
namespace {

using std::chrono::milliseconds;

TEST(CancelTokenTest, CancelReachesCopiesAndChildrenButNotParents) {
  CancelToken parent;
  CancelToken copy = parent;
  CancelToken child = parent.Child();
  CancelToken grandchild = child.WithTimeout(std::chrono::hours(1));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(grandchild.Done());

  child.Cancel();
  EXPECT_FALSE(parent.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_EQ(grandchild.Err()->Text(), "context canceled");
  EXPECT_TRUE(grandchild.Err()->Is(kCanceled));

  CancelToken other = parent.Child();
  // The copy shares its state with `parent`, so cancelling it on another thread ends `parent` and
  // its child `other`; join() finishes the cancel before the checks.
  std::thread([&] { copy.Cancel(); }).join();
  ASSERT_TRUE(parent.Err().has_value());
  EXPECT_TRUE(other.Err()->Is(kCanceled));
}

TEST(CancelTokenTest, DeadlineEndsTheTokenWithItsOwnReason) {
  CancelToken root;
  auto soon = root.WithTimeout(milliseconds(30));
  auto later = soon.WithTimeout(std::chrono::hours(1));
  EXPECT_FALSE(later.Done());
  // The earliest deadline of the chain is the token's deadline.
  ASSERT_TRUE(later.Deadline().has_value());
  EXPECT_EQ(*later.Deadline(), *soon.Deadline());
  EXPECT_FALSE(root.Deadline().has_value());
  std::this_thread::sleep_for(milliseconds(40));
  ASSERT_TRUE(later.Err().has_value());
  EXPECT_EQ(later.Err()->Text(), "context deadline exceeded");
  EXPECT_TRUE(later.Err()->Is(kDeadlineExceeded));
  EXPECT_FALSE(root.Done());
}

}  // namespace
}  // namespace zelk::http
