// The session's receive buffers: large payloads share kept buffers, small ones get buffers of
// their own size, so many small frames cannot make a stream hold a large buffer each.
#include "platform/libp2p/yamux/buffer_pool.h"

#include <gtest/gtest.h>

namespace zelk::libp2p::yamux {
namespace {

TEST(BufferPoolTest, SmallPayloadsGetBuffersOfTheirOwnSize) {
  BufferPool pool;
  struct Case {
    size_t size, capacity;
  } cases[] = {
      {1, 1},
      {100, 100},
      {BufferPool::kMinPooled - 1, BufferPool::kMinPooled - 1},
      {BufferPool::kMinPooled, BufferPool::kBufferSize},
      {BufferPool::kBufferSize, BufferPool::kBufferSize},
      {BufferPool::kBufferSize + 1, BufferPool::kBufferSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Chunk chunk = pool.Get(c.size);
    EXPECT_EQ(chunk.size, c.size);
    EXPECT_EQ(chunk.capacity, c.capacity);
    EXPECT_EQ(chunk.Left(), c.size);
  }
}

TEST(BufferPoolTest, AReturnedBufferIsReusedFromItsStart) {
  BufferPool pool;
  Chunk first = pool.Get(BufferPool::kMinPooled);
  const uint8_t* data = first.data.get();
  first.at = 123;
  pool.Put(std::move(first));
  const Chunk again = pool.Get(BufferPool::kBufferSize);
  EXPECT_EQ(again.data.get(), data);
  EXPECT_EQ(again.at, 0u);
  EXPECT_EQ(again.size, BufferPool::kBufferSize);
}

}  // namespace
}  // namespace zelk::libp2p::yamux
