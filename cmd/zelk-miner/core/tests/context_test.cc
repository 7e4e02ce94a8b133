#include "cmd/zelk-miner/core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zelk::miner {
namespace {

using std::chrono::seconds;

// A waiter that sees the end may destroy the context while the thread that ended it is still
// in Cancel: nothing of the context may be touched after its end is visible (a sanitizer run
// reports the use of a destroyed context otherwise).
TEST(ContextTest, AWaiterMayDestroyTheContextOnceItEnds) {
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    auto ctx = std::make_unique<Context>();
    std::atomic<bool> called{false};
    ctx->OnCancel([&called] { called = true; });
    std::thread canceller([c = ctx.get()] { c->Cancel(); });
    ASSERT_TRUE(ctx->WaitFor(seconds(30)));
    EXPECT_TRUE(ctx->Token().Done());
    ctx.reset();
    canceller.join();
    EXPECT_TRUE(called.load());
  }
}

// The callbacks run once, at the end or at once when it has come; a removed one never runs.
TEST(ContextTest, CallbacksRunOnceAtTheEnd) {
  Context ctx;
  int first = 0, removed = 0, late = 0;
  ctx.OnCancel([&] { ++first; });
  const uint64_t id = ctx.OnCancel([&] { ++removed; });
  ctx.RemoveOnCancel(id);
  EXPECT_FALSE(ctx.Done());
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.OnCancel([&] { ++late; }), 0u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(late, 1);
  EXPECT_TRUE(ctx.Token().Err()->Is(http::kCanceled));
}

}  // namespace
}  // namespace zelk::miner
