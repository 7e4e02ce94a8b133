/*
 * Runs tables of addresses and endpoints through the dialing check and the verdict built on it.
 */
#include "cmd/zelk-miner/reachability/reachability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::miner {
namespace {

TEST(ReachabilityTest, DialablePeerAddr) {
  struct Case {
    std::string addr;
    bool want;
  } cases[] = {
      {"/ip4/198.51.100.4/tcp/4001", true},
      {"/ip4/10.1.2.3/tcp/4001", false},
      {"/ip4/127.0.0.1/tcp/4001", false},
      {"/ip4/0.0.0.0/tcp/4001", false},
      {"/ip4/169.254.1.1/tcp/4001", false},
      {"/ip4/224.0.0.5/tcp/4001", false},
      {"/ip6/::1/tcp/4001", false},
      {"/ip6/fe80::1/tcp/4001", false},
      {"/ip6/fd00::1/tcp/4001", false},
      {"/ip6/ff02::1/tcp/4001", false},
      {"/ip6/::ffff:10.0.0.1/tcp/4001", false},
      {"/ip6/2001:db8::1/tcp/4001", true},
      {"/dns4/miner.localhost/tcp/4001", false},
      {"/dns4/LOCALHOST/tcp/4001", false},
      {"/dns4/node7/tcp/4001", true},
      {"/dns/example.org/tcp/1", true},
      {"/tcp/4001", false},
      {"not a multiaddr", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(DialablePeerAddr(c.addr), c.want);
  }
}

TEST(ReachabilityTest, Verdict) {
  // The leading IP is public but is the relay's, so the expected "relay" fails if relayed
  // addresses are ever tested as direct ones.
  const std::string relayed =
      "/ip4/198.51.100.9/tcp/4001/p2p/16Uiu2HAmRelay/p2p-circuit/p2p/16Uiu2HAmMe";
  // In the last row the relay wins over a usable endpoint, the reverse of the order in
  // DecideServing.
  struct Case {
    std::vector<std::string> addrs;
    std::string endpoint, want;
  } cases[] = {
      {{}, "https://miner.example.org", "endpoint"},
      {{}, "http://localhost:9090", "none"},
      {{"/ip4/10.1.2.3/tcp/4001"}, "http://localhost:9090", "none"},
      {{"/ip4/10.1.2.3/tcp/4001"}, "https://miner.example.org", "endpoint"},
      {{"/ip4/10.1.2.3/tcp/4001", "/ip4/198.51.100.4/tcp/4001"}, "", "direct"},
      {{relayed}, "https://miner.example.org", "relay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " " + c.endpoint);
    EXPECT_EQ(ReachabilityOf(c.addrs, c.endpoint), c.want);
  }
}

}  // namespace
}  // namespace zelk::miner
