/*
 * Tests the timed host lookup, once with the default resolver and otherwise with resolvers made up
 * in the tests. The made-up ones return fixed, empty, failed or very late answers, so these cases
 * need no network. The last test looks up two hosts in one call to show that a stuck one does not
 * spoil the other's result.
 */
#include "clients/desktop/src/network/dns_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zelk::desktop::network {
namespace {

TEST(DnsProbeTest, ResolvesLocalhostWithinItsBound) {
  DnsProbe p = ResolveProbeHost("localhost");
  EXPECT_EQ(p.host, "localhost");
  ASSERT_EQ(p.state, "ok") << p.error.value_or("");
  EXPECT_FALSE(p.error.has_value());
  ASSERT_TRUE(p.latency_ms.has_value());
  EXPECT_LE(*p.latency_ms, 2000u);
  // Either family will do, since a machine may map localhost to only one of them.
  EXPECT_TRUE(std::find(p.addresses.begin(), p.addresses.end(), "127.0.0.1") != p.addresses.end() ||
              std::find(p.addresses.begin(), p.addresses.end(), "::1") != p.addresses.end());
  EXPECT_TRUE(std::is_sorted(p.addresses.begin(), p.addresses.end()));
}

TEST(DnsProbeTest, SortsAndDeduplicatesAddresses) {
  Resolver fixed = [](const std::string&) {
    return std::optional<std::vector<std::string>>({"10.0.0.2", "10.0.0.10", "10.0.0.2"});
  };
  DnsProbe p = ResolveProbeHost("gw.example", fixed);
  EXPECT_EQ(p.state, "ok");
  EXPECT_EQ(p.addresses, (std::vector<std::string>{"10.0.0.10", "10.0.0.2"}));
}

TEST(DnsProbeTest, FailuresAndEmptyAnswersAreDns) {
  Resolver failing = [](const std::string&) { return std::optional<std::vector<std::string>>(); };
  Resolver empty = [](const std::string&) {
    return std::optional<std::vector<std::string>>(std::vector<std::string>{});
  };
  // An empty list counts as a failure just like no answer at all, and the latency is still
  // recorded for both.
  for (const Resolver& r : {failing, empty}) {
    DnsProbe p = ResolveProbeHost("gw.example", r);
    EXPECT_EQ(p.state, "failed");
    EXPECT_EQ(p.error, "dns");
    EXPECT_TRUE(p.addresses.empty());
    EXPECT_TRUE(p.latency_ms.has_value());
  }
}

// A lookup that does not answer is abandoned at its bound; the results keep the hosts' order.
TEST(DnsProbeTest, StuckLookupTimesOutAtTwoSeconds) {
  // Shared ownership is needed here: the abandoned lookup may still be running when the test
  // returns, and its copies of these pointers keep the mutex and the flag alive.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  Resolver stuck = [gate,
                    open](const std::string& host) -> std::optional<std::vector<std::string>> {
    if (host != "stuck.example") return std::vector<std::string>{"192.0.2.1"};
    std::unique_lock lock(gate->first);
    // The 30 s cap keeps a lookup from hanging for good. It also lies above the 10 s checked
    // below, so a call that waited for the lookup would fail the test.
    gate->second.wait_for(lock, std::chrono::seconds(30), [&] { return *open; });
    return std::vector<std::string>{"192.0.2.2"};
  };
  auto results = ResolveProbeHosts({"stuck.example", "fine.example"}, stuck);
  {
    // The flag is set under the lock so that the waiting lookup cannot miss the change between its
    // check and its wait. This happens only after the results are in, so the time-out cannot be
    // due to it.
    std::lock_guard lock(gate->first);
    *open = true;
  }
  gate->second.notify_all();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].host, "stuck.example");
  EXPECT_EQ(results[0].state, "failed");
  EXPECT_EQ(results[0].error, "timeout");
  EXPECT_TRUE(results[0].addresses.empty());
  ASSERT_TRUE(results[0].latency_ms.has_value());
  EXPECT_GE(*results[0].latency_ms, 2000u);
  EXPECT_LT(*results[0].latency_ms, 10000u);
  EXPECT_EQ(results[1].host, "fine.example");
  EXPECT_EQ(results[1].state, "ok");
  EXPECT_EQ(results[1].addresses, std::vector<std::string>{"192.0.2.1"});
}

}  // namespace
}  // namespace zelk::desktop::network
