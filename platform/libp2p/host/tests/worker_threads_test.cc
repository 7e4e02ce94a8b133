// The host's thread group: JoinAll waits for threads and the threads they start meanwhile,
// and a thread may hold the last reference to the group's owner.
#include "platform/libp2p/host/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace zelk::libp2p {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThreadsTest, JoinAllWaitsForThreadsAndTheThreadsTheyStart) {
  WorkerThreads w;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    w.Go([&] {
      std::this_thread::sleep_for(50ms);
      w.Go([&] {
        std::this_thread::sleep_for(50ms);
        ++done;
      });
      ++done;
    });
  }
  w.JoinAll();
  EXPECT_EQ(done.load(), 8);
  // Finished threads are joined as new ones start; the group keeps working after JoinAll.
  for (int i = 0; i < 100; ++i) w.Go([&] { ++done; });
  w.JoinAll();
  EXPECT_EQ(done.load(), 108);
}

TEST(WorkerThreadsTest, AThreadMayHoldTheLastReferenceToTheOwner) {
  struct Owner {
    WorkerThreads threads;
  };
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> weak = owner;
  std::atomic<bool> ran{false};
  owner->threads.Go([keep = owner, &ran] {
    std::this_thread::sleep_for(50ms);
    ran = true;
  });
  owner.reset();
  // The owner ends on its own thread, whose group lets that thread go instead of joining it.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!weak.expired() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace zelk::libp2p
