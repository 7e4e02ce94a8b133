// What peers observe of our address: an IP is confirmed by peers at four distinct IPs within
// the observations' lifetime; relayed connections and non-IPv4 observations do not count; the
// book stays bounded and an IP several peers saw outlasts one peer's many claims.
#include "platform/libp2p/identify/observed_hosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::libp2p::identify {
namespace {

using Clock = ObservedHosts::Clock;

std::string Peer(int i) { return "/ip4/8.8.0." + std::to_string(i) + "/tcp/4001"; }

TEST(ObservedHostsTest, AnIPIsConfirmedByFourObserversAtDistinctIPs) {
  const Clock::time_point t0 = Clock::now();
  const std::string nat = "/ip4/1.2.3.4/tcp/51000";
  struct Observation {
    std::string remote;
    std::string observed;
    std::chrono::seconds at;
  };
  struct Case {
    const char* name;
    std::vector<Observation> seen;
    std::vector<std::string> want;
  } cases[] = {
      {"three observers", {{Peer(1), nat, {}}, {Peer(2), nat, {}}, {Peer(3), nat, {}}}, {}},
      {"four observers",
       {{Peer(1), nat, {}}, {Peer(2), nat, {}}, {Peer(3), nat, {}}, {Peer(4), nat, {}}},
       {"1.2.3.4"}},
      {"one observer four times",
       {{Peer(1), nat, {}}, {Peer(1), nat, {}}, {Peer(1), nat, {}}, {Peer(1), nat, {}}},
       {}},
      {"an IPv6 observer counts",
       {{Peer(1), nat, {}},
        {Peer(2), nat, {}},
        {Peer(3), nat, {}},
        {"/ip6/2001:4860::1/tcp/1", nat, {}}},
       {"1.2.3.4"}},
      {"observed over a relay",
       {{Peer(1), nat, {}},
        {Peer(2), nat, {}},
        {Peer(3), nat, {}},
        {"/ip4/8.8.0.9/tcp/4001/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq/"
         "p2p-circuit",
         nat,
         {}}},
       {}},
      {"a relayed observed address, an IPv6 one, none",
       {{Peer(1), "/ip4/1.2.3.4/tcp/1/p2p-circuit", {}},
        {Peer(2), "/ip6/2001:4860::9/tcp/1", {}},
        {Peer(3), "", {}},
        {Peer(4), "/dns4/example.com/tcp/1", {}}},
       {}},
      {"an observation past its lifetime",
       {{Peer(1), nat, {}},
        {Peer(2), nat, std::chrono::minutes(10)},
        {Peer(3), nat, std::chrono::minutes(20)},
        {Peer(4), nat, std::chrono::minutes(31)}},
       {}},
      {"the most observed first",
       {{Peer(1), "/ip4/5.6.7.8/tcp/1", {}},
        {Peer(2), "/ip4/5.6.7.8/tcp/1", {}},
        {Peer(3), "/ip4/5.6.7.8/tcp/1", {}},
        {Peer(4), "/ip4/5.6.7.8/tcp/1", {}},
        {Peer(1), nat, {}},
        {Peer(2), nat, {}},
        {Peer(3), nat, {}},
        {Peer(4), nat, {}},
        {Peer(5), nat, {}}},
       {"1.2.3.4", "5.6.7.8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObservedHosts book;
    std::chrono::seconds last{};
    for (const Observation& o : c.seen) {
      book.Record(o.remote, o.observed, t0 + o.at);
      last = o.at;
    }
    EXPECT_EQ(book.Confirmed(t0 + last), c.want);
  }
}

// One peer claiming many addresses cannot push out the IP that four peers saw, and the book
// holds at most kMaxObservedHosts IPs however many are claimed.
TEST(ObservedHostsTest, StaysBoundedAndKeepsTheIPSeveralPeersSaw) {
  const Clock::time_point t0 = Clock::now();
  ObservedHosts book;
  for (int i = 1; i <= 4; ++i) book.Record(Peer(i), "/ip4/1.2.3.4/tcp/1", t0);
  for (int i = 0; i < 10000; ++i) {
    book.Record(
        Peer(9),
        "/ip4/9." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1/tcp/1",
        t0 + std::chrono::seconds(1));
  }
  // Many observers of one claimed IP: the latest kMaxObserversPerHost are kept.
  for (int i = 0; i < 1000; ++i) {
    book.Record("/ip4/8.9." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/tcp/1",
                "/ip4/7.7.7.7/tcp/1", t0 + std::chrono::seconds(2));
  }
  EXPECT_EQ(book.Confirmed(t0 + std::chrono::seconds(2)),
            (std::vector<std::string>{"7.7.7.7", "1.2.3.4"}));
  EXPECT_LE(book.Held(), kMaxObservedHosts * kMaxObserversPerHost);
}

}  // namespace
}  // namespace zelk::libp2p::identify
