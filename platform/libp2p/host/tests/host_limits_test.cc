// The host under hostile peers: silent TCP connections from one address, one peer opening far
// more streams than its scope allows, one protocol at its limit. Honest peers stay served and
// the process's thread count stays bounded. Also the transports a host may use (QUIC only when
// allowed) and the connection manager's protections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "platform/libp2p/host/host.h"
#include "platform/libp2p/ping/ping.h"
#include "platform/libp2p/tests/thread_count.h"

namespace zelk::libp2p {
namespace {

constexpr const char* kHold = "/test/hold/1.0.0";

// Sends one byte, then holds the stream until the peer or the host ends it.
void HoldHandler(std::shared_ptr<Stream> s) {
  if (!s->Write(core::Bytes{1})) return;
  uint8_t buf[1];
  while (s->Read(buf)) {
  }
}

std::shared_ptr<Host> NewHost(const std::string& listen, ResourceLimits limits = {}) {
  HostConfig c;
  c.identity = PrivateKey::GenerateEd25519();
  if (!listen.empty()) c.listen_addrs = {listen};
  c.resources = limits;
  return Host::New(std::move(c)).value();
}

// Whether a stream of kHold is served: its first byte arrives.
bool Held(Host& from, const Host& to) {
  auto s = from.NewStream(to.ID(), {kHold}, After(std::chrono::seconds(10)));
  if (!s) return false;
  uint8_t b[1];
  (*s)->SetReadDeadline(After(std::chrono::seconds(10)));
  auto n = (*s)->Read(b);
  return n && *n == 1;
}

struct Hosts {
  std::vector<std::shared_ptr<Host>> all;
  ~Hosts() {
    for (auto& h : all) h->Close();
  }
  Host& Add(std::shared_ptr<Host> h) { return *all.emplace_back(std::move(h)); }
};

void Introduce(Host& from, const Host& to) { from.peerstore().AddAddrs(to.ID(), to.Addrs()); }

TEST(HostLimitsTest, OnePeerPastItsStreamScopeIsResetWhileOthersAreServed) {
  ResourceLimits limits;
  limits.streams_inbound = 64;       // the host's budget, which one peer must not use up
  limits.peer_streams_inbound = 16;  // one peer's share
  Hosts hosts;
  Host& victim = hosts.Add(NewHost("/ip4/127.0.0.1/tcp/0", limits));
  Host& flooder = hosts.Add(NewHost(""));
  Host& honest = hosts.Add(NewHost(""));
  victim.SetStreamHandler(kHold, HoldHandler);
  ping::RegisterPing(victim);
  Introduce(flooder, victim);
  Introduce(honest, victim);
  ASSERT_TRUE(flooder.Connect(victim.ID(), {}, After(std::chrono::seconds(10))).has_value());
  ASSERT_TRUE(honest.Connect(victim.ID(), {}, After(std::chrono::seconds(10))).has_value());
  const size_t threads_before = testing::ThreadCount();
  ASSERT_GT(threads_before, 0);

  std::vector<std::shared_ptr<Stream>> kept;
  int served = 0;
  for (int i = 0; i < 200; ++i) {
    auto s = flooder.NewStream(victim.ID(), {kHold}, After(std::chrono::seconds(10)));
    if (!s) continue;
    uint8_t b[1];
    (*s)->SetReadDeadline(After(std::chrono::seconds(10)));
    auto n = (*s)->Read(b);
    if (n && *n == 1) ++served;
    kept.push_back(std::move(*s));
  }
  EXPECT_EQ(served, 16);
  EXPECT_EQ(victim.resources().PeerStreams(flooder.ID(), Direction::kInbound), 16u);
  // A handler thread for each held stream and none for the streams reset on arrival.
  EXPECT_LE(testing::ThreadCount(), threads_before + 16 + 8);

  auto rtt = ping::Ping(honest, victim.ID(), After(std::chrono::seconds(10)));
  EXPECT_TRUE(rtt.has_value()) << rtt.error().Text();
  EXPECT_TRUE(Held(honest, victim));
  for (auto& s : kept) s->Reset();
}

TEST(HostLimitsTest, AProtocolAtItsLimitLeavesTheOtherProtocolsServed) {
  ResourceLimits limits;
  limits.protocol_streams_inbound = 3;
  Hosts hosts;
  Host& server = hosts.Add(NewHost("/ip4/127.0.0.1/tcp/0", limits));
  Host& first = hosts.Add(NewHost(""));
  Host& second = hosts.Add(NewHost(""));
  server.SetStreamHandler(kHold, HoldHandler);
  ping::RegisterPing(server);
  Introduce(first, server);
  Introduce(second, server);
  std::vector<std::shared_ptr<Stream>> kept;
  for (int i = 0; i < 3; ++i) {
    auto s = first.NewStream(server.ID(), {kHold}, After(std::chrono::seconds(10)));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    uint8_t b[1];
    ASSERT_TRUE((*s)->Read(b).has_value());
    kept.push_back(std::move(*s));
  }
  EXPECT_EQ(server.resources().ProtocolStreams(kHold, Direction::kInbound), 3u);
  // The protocol is full for every peer; other protocols are not.
  EXPECT_FALSE(Held(second, server));
  auto rtt = ping::Ping(second, server.ID(), After(std::chrono::seconds(10)));
  EXPECT_TRUE(rtt.has_value()) << rtt.error().Text();
  // A slot given back is taken again.
  kept.back()->Reset();
  kept.pop_back();
  bool again = false;
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (!again && Clock::now() < give_up) again = Held(second, server);
  EXPECT_TRUE(again);
}

// A TCP connection from `from_ip` (a loopback address) to 127.0.0.1:port that never sends a
// byte; -1 when it cannot be made.
int SilentConnection(const char* from_ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from_ip, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the host ends the connection (end of stream or reset) by `until`; what it sends
// first (its multistream header) is read past.
bool EndedBy(int fd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
    char buf[256];
    if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
  }
}

uint16_t PortOf(const std::string& addr) {
  return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind('/') + 1)));
}

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(HostLimitsTest, SilentConnectionsFromOneAddressLeaveOthersServed) {
  HostConfig config;
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  config.resources.conns_inbound = 16;
  config.resources.handshakes_per_ip = 4;
  config.handshake_timeout = std::chrono::seconds(60);  // the flood holds what it gets
  Hosts hosts;
  Host& host = hosts.Add(Host::New(std::move(config)).value());
  ping::RegisterPing(host);
  const uint16_t port = PortOf(host.Addrs().at(0));
  // Tests all run on loopback: the flood comes from 127.0.0.2, the honest host from 127.0.0.1.
  Fds silent;
  for (int i = 0; i < 40; ++i) {
    const int fd = SilentConnection("127.0.0.2", port);
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.fds.push_back(fd);
  }
  Host& honest = hosts.Add(NewHost(""));
  Introduce(honest, host);
  auto rtt = ping::Ping(honest, host.ID(), After(std::chrono::seconds(10)));
  EXPECT_TRUE(rtt.has_value()) << rtt.error().Text();
  // The flood's connections beyond its four are closed (those that wait for a turn once the
  // four running ones have given way to them in turn); the last four stay in their upgrade.
  const auto until = Clock::now() + std::chrono::seconds(15);
  std::vector<bool> gone(silent.fds.size(), false);
  int ended = 0;
  while (ended < 36 && Clock::now() < until) {
    for (size_t i = 0; i < silent.fds.size(); ++i) {
      if (!gone[i] && EndedBy(silent.fds[i], Clock::now())) {
        gone[i] = true;
        ++ended;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (size_t i = 0; i < silent.fds.size(); ++i) {
    if (!gone[i] && EndedBy(silent.fds[i], Clock::now())) ++ended;
  }
  EXPECT_EQ(ended, 36);
  EXPECT_EQ(host.resources().Handshakes("127.0.0.2"), 4u);
}

// Honest peers behind the flood's own address (one NAT, one relay host) ping the host while
// silent connections from that address keep arriving: each silent one gives way to the next
// newcomer, so none holds the address's upgrade slots.
TEST(HostLimitsTest, HonestPeersGetThroughAFloodFromTheirOwnAddress) {
  HostConfig config;
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  config.handshake_timeout = std::chrono::seconds(60);  // the flood holds what it gets
  Hosts hosts;
  Host& host = hosts.Add(Host::New(std::move(config)).value());
  ping::RegisterPing(host);
  const uint16_t port = PortOf(host.Addrs().at(0));
  Fds silent;
  for (int i = 0; i < 300; ++i) {
    const int fd = SilentConnection("127.0.0.1", port);
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.fds.push_back(fd);
  }
  // And more of them keep coming while the honest peers arrive.
  std::atomic<bool> flooding{true};
  Fds more;
  std::thread flood([&] {
    for (int i = 0; i < 300 && flooding; ++i) {
      const int fd = SilentConnection("127.0.0.1", port);
      if (fd >= 0) more.fds.push_back(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  constexpr int kHonest = 10;
  std::vector<std::shared_ptr<Host>> honest;
  for (int i = 0; i < kHonest; ++i) {
    honest.push_back(NewHost(""));
    Introduce(*honest.back(), host);
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> pings;
  const auto start = Clock::now();
  for (auto& h : honest) {
    pings.emplace_back([&, h] {
      if (ping::Ping(*h, host.ID(), After(std::chrono::seconds(10)))) ++answered;
    });
  }
  for (auto& t : pings) t.join();
  const auto took = Clock::now() - start;
  flooding = false;
  flood.join();
  for (auto& h : honest) h->Close();
  EXPECT_EQ(answered.load(), kHonest);
  EXPECT_LT(took, std::chrono::seconds(10));
  // The address still runs at most its eight upgrades.
  EXPECT_LE(host.resources().Handshakes("127.0.0.1"), 8u);
}

// Many honest peers behind one address arriving at once take turns in their upgrades instead
// of being closed past the address's eight.
TEST(HostLimitsTest, ACrowdOfHonestPeersBehindOneAddressGetsThrough) {
  Hosts hosts;
  Host& host = hosts.Add(NewHost("/ip4/127.0.0.1/tcp/0"));
  ping::RegisterPing(host);
  constexpr int kPeers = 100;
  std::vector<std::shared_ptr<Host>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(NewHost(""));
    Introduce(*peers.back(), host);
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> pings;
  for (auto& p : peers) {
    pings.emplace_back([&, p] {
      // Generous: a peer turned away fails at once, and a sanitizer slows every handshake.
      if (ping::Ping(*p, host.ID(), After(std::chrono::seconds(60)))) ++answered;
    });
  }
  for (auto& t : pings) t.join();
  for (auto& p : peers) p->Close();
  EXPECT_EQ(answered.load(), kPeers);
}

TEST(HostLimitsTest, ASilentConnectionIsClosedWhenItsHandshakeTimesOut) {
  HostConfig config;
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  config.handshake_timeout = std::chrono::milliseconds(200);
  Hosts hosts;
  Host& host = hosts.Add(Host::New(std::move(config)).value());
  Fds silent;
  silent.fds.push_back(SilentConnection("127.0.0.1", PortOf(host.Addrs().at(0))));
  ASSERT_GE(silent.fds[0], 0);
  EXPECT_TRUE(EndedBy(silent.fds[0], Clock::now() + std::chrono::seconds(20)));
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (host.resources().Conns() != 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(host.resources().Conns(), 0u);
  EXPECT_EQ(host.resources().Handshakes("127.0.0.1"), 0u);
}

TEST(HostLimitsTest, TheUpgradeTimeOutIsWhatAnHonestPeerNeeds) {
  const HostConfig config;
  EXPECT_LE(config.handshake_timeout, std::chrono::seconds(15));
  EXPECT_GE(config.handshake_timeout, std::chrono::seconds(10));
  EXPECT_TRUE(config.allow_quic);
}

TEST(HostTransportsTest, WithoutQuicAllowedAHostNeitherListensNorDialsOnQuic) {
  Hosts hosts;
  HostConfig both;
  both.listen_addrs = {"/ip4/127.0.0.1/udp/0/quic-v1", "/ip4/127.0.0.1/tcp/0"};
  Host& server = hosts.Add(Host::New(std::move(both)).value());
  ping::RegisterPing(server);
  // Addrs lists TCP first; the dials below are given QUIC first.
  const std::vector<std::string> listed = server.Addrs();
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_TRUE(listed[1].ends_with("/quic-v1")) << listed[1];
  const std::vector<std::string> addrs = {listed[1], listed[0]};

  HostConfig tcp_only;
  tcp_only.identity = PrivateKey::GenerateEd25519();
  tcp_only.allow_quic = false;
  Host& client = hosts.Add(Host::New(tcp_only).value());
  // Given the QUIC address first, the host skips it and connects over TCP.
  ASSERT_TRUE(client.Connect(server.ID(), addrs, After(std::chrono::seconds(10))).has_value());
  EXPECT_EQ(client.ConnAddrs(server.ID()), std::vector<std::string>{addrs[1]});
  client.ClosePeer(server.ID());

  tcp_only.identity = PrivateKey::GenerateEd25519();
  Host& other = hosts.Add(Host::New(tcp_only).value());
  auto quic_only = other.Connect(server.ID(), {addrs[0]}, After(std::chrono::seconds(10)));
  ASSERT_FALSE(quic_only.has_value());
  EXPECT_EQ(quic_only.error().Text(),
            "failed to dial " + server.ID().ToString() + ": no transport for " + addrs[0]);

  tcp_only.listen_addrs = {"/ip4/127.0.0.1/udp/0/quic-v1"};
  auto listening = Host::New(tcp_only);
  ASSERT_FALSE(listening.has_value());
  EXPECT_EQ(listening.error().Text(), "no transport for /ip4/127.0.0.1/udp/0/quic-v1");
}

TEST(HostConnManagerTest, ProtectedPeersKeepTheirConnectionsThroughTrims) {
  Hosts hosts;
  HostConfig config;
  config.conn_manager = ConnManagerLimits{2, 2, std::chrono::seconds(0)};
  Host& host = hosts.Add(Host::New(std::move(config)).value());
  std::vector<Host*> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(&hosts.Add(NewHost("/ip4/127.0.0.1/tcp/0")));
  auto connect = [&](Host& peer) {
    return host.Connect(peer.ID(), peer.Addrs(), After(std::chrono::seconds(10))).has_value();
  };
  Host& relay = *peers[0];
  host.Protect(relay.ID(), "relay-reservation");
  ASSERT_TRUE(connect(relay));
  ASSERT_TRUE(connect(*peers[1]));
  // Three connections, two allowed: the oldest unprotected one goes.
  ASSERT_TRUE(connect(*peers[2]));
  EXPECT_TRUE(host.IsConnected(relay.ID()));
  EXPECT_FALSE(host.IsConnected(peers[1]->ID()));
  EXPECT_TRUE(host.IsConnected(peers[2]->ID()));
  // Unprotected, the relay is the oldest and goes first.
  EXPECT_FALSE(host.Unprotect(relay.ID(), "relay-reservation"));
  ASSERT_TRUE(connect(*peers[3]));
  EXPECT_FALSE(host.IsConnected(relay.ID()));
  EXPECT_TRUE(host.IsConnected(peers[2]->ID()));
  EXPECT_TRUE(host.IsConnected(peers[3]->ID()));
}

}  // namespace
}  // namespace zelk::libp2p
