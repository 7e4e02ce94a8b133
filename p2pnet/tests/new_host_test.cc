// NewHost's listeners: the QUIC twin of a TCP address is listened on only when QUIC is
// allowed, and a host listening on both is reached over either.
#include "p2pnet/new_host.h"

#include <gtest/gtest.h>

#include "p2pnet/listen_addr.h"

namespace zelk::p2pnet {
namespace {

// Matches only at the very end, so an address with a part such as /p2p/<id> after /quic-v1 does
// not count. An empty list gives false.
bool AnyEndsWith(const std::vector<std::string>& addrs, std::string_view tail) {
  for (const auto& a : addrs) {
    if (a.ends_with(tail)) return true;
  }
  return false;
}

// Matches anywhere in the address, as /tcp/ is followed by a port and so can't be tested as an
// ending.
bool AnyHas(const std::vector<std::string>& addrs, std::string_view part) {
  for (const auto& a : addrs) {
    if (a.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(NewHostTest, ListensOnTheQuicTwinWhenAllowed) {
  const std::string tcp = "/ip4/127.0.0.1/tcp/0";
  NewHostOptions options;
  options.listen_addrs = {tcp, QUICListenAddr(tcp).value()};
  options.allow_quic = true;
  auto host = NewHost(options);
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  const auto addrs = host->host->Addrs();
  EXPECT_TRUE(AnyHas(addrs, "/tcp/"));
  EXPECT_TRUE(AnyEndsWith(addrs, "/quic-v1"));
  host->Close();
}

TEST(NewHostTest, QuicAddressesOnlyWithQuicAllowed) {
  struct Case {
    const char* name;
    std::vector<std::string> listen;
    bool allow_quic;
    std::string error;  // empty: a host
    bool quic;          // listens on QUIC
  } cases[] = {
      {"tcp only, quic allowed", {"/ip4/127.0.0.1/tcp/0"}, true, "", false},
      {"quic refused", {"/ip4/127.0.0.1/tcp/0", "/ip4/127.0.0.1/udp/0/quic-v1"}, false,
       "listen address \"/ip4/127.0.0.1/udp/0/quic-v1\" is not TCP: only /ip4/<addr>/tcp/<port> "
       "and /ip6/<addr>/tcp/<port> are supported",
       false},
      {"quic alone", {"/ip4/127.0.0.1/udp/0/quic-v1"}, true, "", true},
      {"quic with a peer id",
       {"/ip4/127.0.0.1/udp/0/quic-v1/p2p/12D3KooWM6CgA9iBFZmcYAHA6A2qvbAxqfkmrYiRQuz3XEsk4Ksv"},
       true,
       "listen address \"/ip4/127.0.0.1/udp/0/quic-v1/p2p/"
       "12D3KooWM6CgA9iBFZmcYAHA6A2qvbAxqfkmrYiRQuz3XEsk4Ksv\" is not TCP or QUIC: use "
       "/ip4|ip6/<addr>/tcp/<port> or /udp/<port>/quic-v1",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewHostOptions options;
    options.listen_addrs = c.listen;
    options.allow_quic = c.allow_quic;
    auto host = NewHost(options);
    // A case with an error text must yield no host, and the loop goes on before host->host is
    // touched. A failed ASSERT returns from the whole test, so the cases after it would not run.
    if (!c.error.empty()) {
      ASSERT_FALSE(host.has_value());
      EXPECT_EQ(host.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    // Compares in both directions: allowing QUIC without listing a QUIC address must not add a
    // listener for it.
    EXPECT_EQ(AnyEndsWith(host->host->Addrs(), "/quic-v1"), c.quic);
    host->Close();
  }
}

// A host without QUIC dials no QUIC address: a peer known only by one is out of reach, and a
// peer known by both is reached over TCP.
TEST(NewHostTest, DialsQuicOnlyWhenAllowed) {
  const std::string tcp = "/ip4/127.0.0.1/tcp/0";
  NewHostOptions serving;
  // QUIC is given first here, yet the checks below want it second in Addrs(), so the indexes used
  // later don't follow the order of this list.
  serving.listen_addrs = {QUICListenAddr(tcp).value(), tcp};
  serving.allow_quic = true;
  auto server = NewHost(serving);
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  const auto listed = server->host->Addrs();  // TCP first
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_TRUE(listed[1].ends_with("/quic-v1")) << listed[1];
  // Turned round so that the client is offered the QUIC address before the TCP one: addrs[0] is
  // QUIC, addrs[1] is TCP.
  const std::vector<std::string> addrs = {listed[1], listed[0]};  // QUIC first
  const libp2p::PeerId id = server->host->ID();
  NewHostOptions dialling;
  dialling.listen_addrs = {tcp};
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "quic allowed" : "tcp only");
    dialling.allow_quic = allow;
    // A new client for each pass, so a connection made in one pass can't satisfy Connect in the
    // next.
    auto client = NewHost(dialling);
    ASSERT_TRUE(client.has_value()) << client.error().Text();
    const auto deadline = libp2p::After(std::chrono::seconds(10));
    // Given the QUIC address alone, so success depends on allow_quic and TCP can't stand in for
    // it.
    auto quic_only = client->host->Connect(id, {addrs[0]}, deadline);
    EXPECT_EQ(quic_only.has_value(), allow);
    if (!allow) {
      ASSERT_FALSE(quic_only.has_value());
      EXPECT_EQ(quic_only.error().Text(),
                "failed to dial " + id.ToString() + ": no transport for " + addrs[0]);
      // The same client then gets both addresses: the QUIC one it can't dial must not stop it from
      // reaching the TCP one, and the single TCP entry in ConnAddrs shows which was used.
      ASSERT_TRUE(client->host->Connect(id, addrs, deadline).has_value());
      EXPECT_EQ(client->host->ConnAddrs(id), std::vector<std::string>{addrs[1]});
    }
    client->Close();
  }
  server->Close();
}

TEST(NewHostTest, AQuicPortInUseFailsTheHost) {
  NewHostOptions first;
  first.listen_addrs = {"/ip4/127.0.0.1/udp/0/quic-v1"};
  first.allow_quic = true;
  auto a = NewHost(first);
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  // Port 0 lets the system pick a free port, and Addrs() gives the one really bound. The first
  // host stays open until the second has tried that port, otherwise the bind could succeed.
  const std::string taken = a->host->Addrs()[0];
  NewHostOptions second;
  second.listen_addrs = {taken};
  second.allow_quic = true;
  auto b = NewHost(second);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), "libp2p host: listen " + taken + ": Address already in use");
  a->Close();
}

}  // namespace
}  // namespace zelk::p2pnet
