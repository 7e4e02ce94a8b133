// Listen address checks, the QUIC twin of a TCP address, announced addresses and the dial
// guard's address rule.
#include <gtest/gtest.h>

#include "p2pnet/announce_addrs.h"
#include "p2pnet/listen_addr.h"
#include "p2pnet/punch_addrs.h"

namespace zelk::p2pnet {
namespace {

TEST(ListenAddrTest, AcceptedShapes) {
  struct Case {
    const char* addr;
    bool allow_quic;
    std::string error;  // empty: accepted
  };
  // The two suffixes follow the quoted address and depend on allow_quic: the /dns4 address ends in
  // not_tcp with the switch off and in not_tcp_quic with it on.
  const std::string not_tcp =
      " is not TCP: only /ip4/<addr>/tcp/<port> and /ip6/<addr>/tcp/<port> are supported";
  const std::string not_tcp_quic =
      " is not TCP or QUIC: use /ip4|ip6/<addr>/tcp/<port> or /udp/<port>/quic-v1";
  // Two refusals are easy to misread. A trailing /p2p/<id> is refused although the part before it
  // is an accepted TCP shape, and an address without its leading slash fails at parsing, so its
  // text carries the parser's message and neither suffix.
  const Case table[] = {
      {"/ip4/0.0.0.0/tcp/4001", false, ""},
      {"/ip6/::/tcp/4001", false, ""},
      {"/ip4/0.0.0.0/udp/4001/quic-v1", true, ""},
      {"/ip4/0.0.0.0/udp/4001/quic-v1", false, "listen address \"/ip4/0.0.0.0/udp/4001/quic-v1\"" + not_tcp},
      {"/dns4/example.org/tcp/4001", false, "listen address \"/dns4/example.org/tcp/4001\"" + not_tcp},
      {"/dns4/example.org/tcp/4001", true, "listen address \"/dns4/example.org/tcp/4001\"" + not_tcp_quic},
      {"/ip4/1.2.3.4/tcp/4001/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq", true,
       "listen address \"/ip4/1.2.3.4/tcp/4001/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq\"" +
           not_tcp_quic},
      {"ip4/1.2.3.4", false,
       "listen address \"ip4/1.2.3.4\" is not a multiaddr: failed to parse multiaddr \"ip4/1.2.3.4\": "
       "must begin with /"},
  };
  for (const Case& c : table) {
    // The " quic" mark tells apart the rows that share an address; without it a failure would not
    // show which of the two broke.
    SCOPED_TRACE(std::string(c.addr) + (c.allow_quic ? " quic" : ""));
    auto st = ValidateListenAddr(c.addr, c.allow_quic);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    } else {
      // A fatal check, because the next line reads the error, which an accepted address does not
      // have.
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

// The twin keeps the IP and the port number and swaps /tcp/<port> for /udp/<port>/quic-v1, so port
// 4001 over TCP becomes port 4001 over UDP.
TEST(ListenAddrTest, QuicTwin) {
  struct Case {
    const char* addr;
    // Holds the twin when ok is true and the full error text when it is false.
    std::string want;
    bool ok;
  };
  // Blanks around the address are trimmed before the rewrite. The UDP row is refused for its
  // missing /tcp port, while the /dns4 row has one and is refused for its host part.
  const Case table[] = {
      {"/ip4/0.0.0.0/tcp/4001", "/ip4/0.0.0.0/udp/4001/quic-v1", true},
      {"/ip6/::/tcp/4002", "/ip6/::/udp/4002/quic-v1", true},
      {" /ip4/1.2.3.4/tcp/9 ", "/ip4/1.2.3.4/udp/9/quic-v1", true},
      {"/ip4/0.0.0.0/udp/4001", "listen address \"/ip4/0.0.0.0/udp/4001\" has no /tcp port", false},
      {"/dns4/a.example/tcp/1", "listen address \"/dns4/a.example/tcp/1\" is not /ip4 or /ip6", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.addr);
    auto got = QUICListenAddr(c.addr);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(AnnounceAddrsTest, PublicHostReplacesTheFirstIPv4) {
  // A relayed address starts with the relay's IPv4, and that is the part replaced; the peer id and
  // /p2p-circuit behind it stay as they are.
  const std::string relay = "/ip4/127.0.0.1/tcp/4001/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq/p2p-circuit";
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    std::string host;
    std::vector<std::string> want;
  };
  // A host name or an empty host rewrites nothing, but repeats are still dropped from the list. An
  // /ip6 address is kept even when a public IPv4 host is set.
  const Case table[] = {
      {"two private addresses become one",
       {"/ip4/127.0.0.1/tcp/4001", "/ip4/192.168.1.5/tcp/4001"},
       "198.51.100.7",
       {"/ip4/198.51.100.7/tcp/4001"}},
      {"ip6 stays", {"/ip6/::1/tcp/4001"}, "198.51.100.7", {"/ip6/::1/tcp/4001"}},
      {"circuit address",
       {relay},
       "198.51.100.7",
       {"/ip4/198.51.100.7/tcp/4001/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq/p2p-circuit"}},
      {"host that is no IPv4 literal",
       {"/ip4/127.0.0.1/tcp/4001", "/ip4/192.168.1.5/tcp/4001"},
       "miner.example.org",
       {"/ip4/127.0.0.1/tcp/4001", "/ip4/192.168.1.5/tcp/4001"}},
      {"no host: duplicates still go",
       {"/ip4/127.0.0.1/tcp/4001", "/ip4/127.0.0.1/tcp/4001"},
       "",
       {"/ip4/127.0.0.1/tcp/4001"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnnounceAddrs(c.addrs, c.host), c.want);
  }
}

// A hole punch sends only addresses the dial guard lets through and none through a relay. A
// host behind a NAT, whose own addresses are all private, sends its addresses under the IPs its
// peers confirmed observing (at most two of them); a configured public host wins over them.
TEST(PunchAddrsTest, ANatdHostSendsItsAddressesUnderTheIPsItsPeersObserve) {
  // The relay's IP is a public one, so the address rule alone would let this entry through; its
  // absence from the results below shows that circuit addresses are left out for being circuits.
  const std::string circuit =
      "/ip4/8.8.8.8/tcp/4001/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq/p2p-circuit";
  // With one observed IP these four entries give two: both TCP addresses collapse into one, the
  // QUIC address keeps its own form, and the circuit is dropped.
  const std::vector<std::string> natd = {"/ip4/127.0.0.1/tcp/4001", "/ip4/192.168.1.5/tcp/4001",
                                         "/ip4/192.168.1.5/udp/4001/quic-v1", circuit};
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    std::string public_host;
    std::vector<std::string> observed;
    std::vector<std::string> want;
  };
  const Case table[] = {
      {"behind a NAT, nothing observed", natd, "", {}, {}},
      {"behind a NAT, one IP observed",
       natd,
       "",
       {"8.8.4.4"},
       {"/ip4/8.8.4.4/tcp/4001", "/ip4/8.8.4.4/udp/4001/quic-v1"}},
      {"two of three observed IPs",
       {"/ip4/10.0.0.2/tcp/4001"},
       "",
       {"8.8.4.4", "9.9.9.9", "1.1.1.1"},
       {"/ip4/8.8.4.4/tcp/4001", "/ip4/9.9.9.9/tcp/4001"}},
      {"an observed IP the guard refuses", natd, "", {"192.168.0.1", "100.64.0.1"}, {}},
      {"a public address of its own stays first",
       {"/ip4/8.8.8.8/tcp/4001", "/ip4/10.0.0.2/tcp/4001"},
       "",
       {"8.8.8.8", "9.9.9.9"},
       {"/ip4/8.8.8.8/tcp/4001", "/ip4/9.9.9.9/tcp/4001"}},
      {"a configured public host wins",
       natd,
       "1.1.1.1",
       {"8.8.4.4"},
       {"/ip4/1.1.1.1/tcp/4001", "/ip4/1.1.1.1/udp/4001/quic-v1"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Comparing vectors checks the order as well, which is what pins an own public address to the
    // front.
    EXPECT_EQ(PunchAddrs(c.addrs, c.public_host, c.observed), c.want);
  }
}

}  // namespace
}  // namespace zelk::p2pnet
