#include "cmd/zelk-miner/txclient/submission_turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk::miner {
namespace {

// The turn is held while a repair claim and then a proof batch line up behind it: the proof
// batch goes next although it came last, and the claim still gets its turn after it.
TEST(SubmissionTurnTest, AWaitingProofBatchGoesBeforeEarlierWaiters) {
  SubmissionTurn turn;
  std::mutex mu;
  std::vector<std::string> order;
  auto take = [&](std::string name, bool urgent) {
    const SubmissionTurn::Held held = turn.Take(urgent);
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(std::move(name));
  };
  std::thread claim, proof;
  {
    const SubmissionTurn::Held held = turn.Take(false);
    claim = std::thread(take, "claim", false);
    while (turn.Waiting() < 1) std::this_thread::yield();
    proof = std::thread(take, "proof", true);
    while (turn.Waiting() < 2) std::this_thread::yield();
  }
  claim.join();
  proof.join();
  EXPECT_EQ(order, (std::vector<std::string>{"proof", "claim"}));
  EXPECT_EQ(turn.Waiting(), 0);
}

// Without a proof in line the turn passes on to whoever waits, one holder at a time.
TEST(SubmissionTurnTest, OneHolderAtATime) {
  SubmissionTurn turn;
  int inside = 0, most = 0;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        const SubmissionTurn::Held held = turn.Take(i % 3 == 0);
        {
          std::lock_guard<std::mutex> lock(mu);
          most = std::max(most, ++inside);
        }
        std::this_thread::yield();
        std::lock_guard<std::mutex> lock(mu);
        --inside;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(turn.Waiting(), 0);
}

}  // namespace
}  // namespace zelk::miner
