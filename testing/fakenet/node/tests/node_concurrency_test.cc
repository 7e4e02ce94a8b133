// The node's reads beside each other and beside its blocks: reads of the committed state run
// at once, a block that waits for them holds off later reads, and many readers walking the
// stores at once leave them whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/cosmos/bank/v1beta1/query.zpb.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "testing/fakenet/node/writer_first_mutex.h"

namespace zelk::fakenet {
namespace {

using namespace std::chrono_literals;
using nodetest::Alice;
using nodetest::Bob;

// Long enough for any loaded machine; only reached when the reads do not run side by side.
constexpr auto kPatience = 20s;

chain::Int Balance(ChainNode& node, const chain::AccAddress& a) {
  return node.ReadState([&](app::ZelkApp& app, chain::Context& ctx) {
    return app.Bank().GetBalance(ctx, a, "wei")->amount;
  });
}

core::Bytes BalanceAsk(const std::string& bech32) {
  cosmos::bank::v1beta1::QueryBalanceRequest ask;
  ask.Address = bech32;
  ask.Denom = "wei";
  return *ask.Marshal();
}

// The rows of the bank's store, by a walk over all of them.
size_t BankRows(ChainNode& node) {
  return node.ReadState([](app::ZelkApp& app, chain::Context& ctx) {
    auto store = ctx.KVStore(app.Bank().StoreKeys()[0]);
    auto walk = store.PrefixAscending({});
    size_t rows = 0;
    for (; (*walk)->Valid(); (*walk)->Next()) ++rows;
    return rows;
  });
}

TEST(NodeConcurrencyTest, AReadRunsWhileAnotherReadHoldsTheState) {
  auto node = nodetest::StartNode();
  ASSERT_NE(node, nullptr);
  const auto alice = Alice();
  ASSERT_TRUE(node->MakeBlock().has_value());
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {"query", [&] { (void)node->Query("/cosmos.bank.v1beta1.Query/Balance", BalanceAsk(alice.bech32)); }},
      {"account", [&] { (void)node->Account(alice.address); }},
      {"next account", [&] { (void)node->NextAccount(alice.address); }},
      {"height", [&] { (void)node->Height(); }},
      {"kept result", [&] { (void)node->FindTx("00"); }},
      {"read state", [&] { (void)Balance(*node, alice.address); }},
  };
  for (const Case& c : cases) {
    std::promise<void> inside, other_done;
    std::future<void> other_ran = other_done.get_future();
    std::future<bool> held = std::async(std::launch::async, [&] {
      return node->ReadState([&](app::ZelkApp&, chain::Context&) {
        inside.set_value();
        // Holds the state until the other read has run, or gives up.
        return other_ran.wait_for(kPatience) == std::future_status::ready;
      });
    });
    inside.get_future().wait();
    std::thread other([&] {
      c.read();
      other_done.set_value();
    });
    EXPECT_TRUE(held.get()) << c.name << " waited for the other read to end";
    other.join();
  }
}

// A writer waiting for the readers inside keeps out the readers that come after it.
template <typename Mutex>
std::vector<std::string> OrderOfAWriterAndALaterReader() {
  Mutex mu;
  std::mutex order_mu;
  std::vector<std::string> order;
  auto note = [&](const char* who) {
    std::lock_guard<std::mutex> lock(order_mu);
    order.push_back(who);
  };
  std::shared_lock<Mutex> first(mu);
  std::thread writer([&] {
    std::unique_lock<Mutex> lock(mu);
    note("writer");
  });
  // The writer waits once a try for a read fails; a lock that lets readers pass a waiting
  // writer never fails it, and the wait ends at the patience.
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (!mu.try_lock_shared()) break;
    mu.unlock_shared();
    std::this_thread::sleep_for(1ms);
  }
  std::thread reader([&] {
    std::shared_lock<Mutex> lock(mu);
    note("reader");
  });
  // The later reader gets in beside the first one at once on a lock that lets it pass.
  const auto settle = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < settle) {
    {
      std::lock_guard<std::mutex> lock(order_mu);
      if (!order.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  first.unlock();
  writer.join();
  reader.join();
  return order;
}

TEST(NodeConcurrencyTest, AWaitingBlockHoldsOffTheReadsAfterIt) {
  EXPECT_EQ(OrderOfAWriterAndALaterReader<WriterFirstMutex>(),
            (std::vector<std::string>{"writer", "reader"}));
}

// A submission's signature is recovered before the node's lock: while one is held in its
// recovery, the node's reads and its blocks go on; the submission is then taken as before.
TEST(NodeConcurrencyTest, ReadsAndBlocksGoOnWhileASubmissionsSignatureIsRecovered) {
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> recoveries{0};
  NodeOptions options;
  options.before_signature_recovery = [&] {
    if (recoveries++ == 0) {
      inside.set_value();
      released.wait_for(kPatience);
    }
  };
  auto node = nodetest::StartNode(options);
  ASSERT_NE(node, nullptr);
  const auto alice = Alice(), bob = Bob();
  ASSERT_TRUE(node->MakeBlock().has_value());
  const auto tx = nodetest::SignedTx(*node, alice, {nodetest::Send(alice.bech32, bob.bech32, 5)},
                                     nodetest::TxOptions{});
  std::future<SubmitAnswer> submitted =
      std::async(std::launch::async, [&] { return node->Submit(tx); });
  inside.get_future().wait();
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"query", [&] { (void)node->Query("/cosmos.bank.v1beta1.Query/Balance", BalanceAsk(alice.bech32)); }},
      {"account", [&] { (void)node->Account(alice.address); }},
      {"height", [&] { (void)node->Height(); }},
      {"read state", [&] { (void)Balance(*node, alice.address); }},
      {"block", [&] { ASSERT_TRUE(node->MakeBlock().has_value()); }},
  };
  for (const Case& c : cases) {
    auto done = std::async(std::launch::async, c.act);
    EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready)
        << c.name << " waited for the signature's recovery";
  }
  release.set_value();
  EXPECT_EQ(submitted.get().code, 0u);
  ASSERT_TRUE(node->MakeBlock().has_value());
  EXPECT_EQ(Balance(*node, bob.address), chain::Int(15));
}

TEST(NodeConcurrencyTest, ManyReadersWalkingTheStoresAtOnceLeaveThemWhole) {
  auto node = nodetest::StartNode();
  ASSERT_NE(node, nullptr);
  const auto alice = Alice(), bob = Bob();
  const core::Bytes ask = BalanceAsk(alice.bech32);
  const auto want = node->Query("/cosmos.bank.v1beta1.Query/Balance", ask).answer.value;
  const size_t rows = BankRows(*node);
  ASSERT_GT(rows, 0u);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        auto q = node->Query("/cosmos.bank.v1beta1.Query/Balance", ask);
        if (q.answer.code != 0 || q.answer.value != want || BankRows(*node) != rows) ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  // A block that sends Alice's coins away deletes nothing it must keep and leaves no walk open:
  // the send lands, and the stores are torn down cleanly with the node.
  nodetest::TxOptions opts;
  const auto tx = nodetest::SignedTx(*node, alice, {nodetest::Send(alice.bech32, bob.bech32, 5)}, opts);
  ASSERT_EQ(node->Submit(tx).code, 0u);
  ASSERT_TRUE(node->MakeBlock().has_value());
  EXPECT_EQ(Balance(*node, bob.address), chain::Int(15));
  node.reset();
}

}  // namespace
}  // namespace zelk::fakenet
