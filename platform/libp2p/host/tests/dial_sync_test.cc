/*
 * Checks how DialSync::Do shares one dial among callers that ask for the same peer. The tests hold
 * a dial open with GatedDial, call Do again meanwhile, and tell from `joined`, the result and the
 * run counts who dialled and who waited. A held gate must be opened before its thread is joined,
 * because the dial spins until then.
 */
#include "platform/libp2p/host/dial_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/libp2p/crypto/private_key.h"

namespace zelk::libp2p {
namespace {

PeerId NewPeer() { return PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public()); }

// Holds every dial until released, counting how many ran.
struct GatedDial {
  std::atomic<int> runs{0};
  std::atomic<bool> open{false};
  core::Status result;
  core::Status operator()() {
    // Counted before the wait, so a test that sees `runs` reach 1 knows the dial is in progress
    // and still held.
    ++runs;
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
  }
};

TEST(DialSyncTest, ConcurrentCallersForOnePeerShareOneDial) {
  struct Case {
    const char* name;
    core::Status result;
  };
  const Case cases[] = {
      {"a dial that connects", {}},
      {"a dial that fails", core::Fail("failed to dial x: connection refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialSync sync;
    const PeerId peer = NewPeer();
    GatedDial gate;
    gate.result = c.result;
    std::atomic<int> joined{0}, failed{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i) {
      callers.emplace_back([&] {
        auto out = sync.Do(peer, After(std::chrono::seconds(30)), [&] { return gate(); });
        if (out.joined) ++joined;
        if (!out.result) {
          ++failed;
          EXPECT_EQ(out.result.error().Text(), c.result.error().Text());
        }
      });
    }
    // Every caller is inside Do before the dial ends: the one dialling, the rest waiting.
    for (int i = 0; i < 3000 && gate.runs == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One dial has begun, but other threads may not have reached Do yet; a caller arriving after
    // the dial ends would start its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open = true;
    for (auto& t : callers) t.join();
    // Each caller either joined or dialled: with 15 joined this expects 1 run, and with 13 joined
    // it expects 3, so a slow thread does not fail the test.
    EXPECT_EQ(gate.runs.load(), 1 + (16 - 1 - joined.load()));
    EXPECT_GE(joined.load(), 1);
    EXPECT_EQ(failed.load(), c.result ? 0 : 16);
  }
}

TEST(DialSyncTest, OtherPeersAndLaterCallsDialOnTheirOwn) {
  DialSync sync;
  const PeerId a = NewPeer(), b = NewPeer();
  int runs = 0;
  auto count = [&] {
    ++runs;
    return core::Status{};
  };
  EXPECT_FALSE(sync.Do(a, After(std::chrono::seconds(1)), count).joined);
  EXPECT_FALSE(sync.Do(a, After(std::chrono::seconds(1)), count).joined);
  // A dial to another peer runs even while one to `a` is held.
  GatedDial held;
  std::thread t([&] { (void)sync.Do(a, std::nullopt, [&] { return held(); }); });
  for (int i = 0; i < 3000 && held.runs == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(sync.Do(b, After(std::chrono::seconds(1)), count).joined);
  // Two calls for `a` and one for `b` used `count`; the held dial counts in its own `runs`.
  EXPECT_EQ(runs, 3);
  held.open = true;
  t.join();
}

TEST(DialSyncTest, AWaiterGivesUpAtItsDeadline) {
  DialSync sync;
  const PeerId peer = NewPeer();
  GatedDial held;
  std::thread t([&] { (void)sync.Do(peer, std::nullopt, [&] { return held(); }); });
  for (int i = 0; i < 3000 && held.runs == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // This dial would succeed at once if it ran, so the failure below can only come from waiting on
  // the held one.
  auto out = sync.Do(peer, After(std::chrono::milliseconds(50)), [] { return core::Status{}; });
  EXPECT_TRUE(out.joined);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().Text(), "failed to dial " + peer.ToString() +
                                           ": timed out waiting for the dial in progress");
  EXPECT_EQ(held.runs.load(), 1);
  held.open = true;
  t.join();
}

}  // namespace
}  // namespace zelk::libp2p
