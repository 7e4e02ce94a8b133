// The QUIC transport against itself: the byte stream suite on QUIC streams, handshakes with
// both identity key types, the expected peer id, many concurrent streams beyond the incoming
// stream limit, the ends of connections and listeners, dials from a listener's socket, a dial
// whose peer closed at once, the bound on handshakes under way, the closing period and
// stateless resets.
#include "platform/libp2p/quic/quic_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/libp2p/errors.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/quic/connection.h"
#include "platform/libp2p/quic/endpoint.h"
#include "platform/libp2p/quic/quic_addr.h"
#include "platform/libp2p/quic/stateless_reset.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tests/byte_stream_suite.h"
#include "platform/libp2p/tests/echo_streams.h"
#include "platform/libp2p/tests/thread_count.h"

namespace zelk::libp2p::quic {
namespace {

PrivateKey Secp256k1Key(uint8_t fill) {
  return PrivateKey::Secp256k1FromSecret(core::Bytes(32, fill)).value();
}

// A listener and one dialled connection with both ends.
struct Pair {
  std::unique_ptr<QuicTransport> server_transport, client_transport;
  std::unique_ptr<QuicListener> listener;
  std::unique_ptr<MuxedConn> client, server;
  ~Pair() {
    if (client) client->Close();
    if (server) server->Close();
    if (listener) listener->Close();
  }
};

std::shared_ptr<Pair> MakePair(const PrivateKey& server_key, const PrivateKey& client_key,
                               Config config = {}) {
  auto p = std::make_shared<Pair>();
  p->server_transport = QuicTransport::New(server_key, config).value();
  p->client_transport = QuicTransport::New(client_key, config).value();
  p->listener = p->server_transport->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  const PeerId server_id = PeerId::FromPublicKey(server_key.Public());
  std::thread accept([&] {
    auto c = p->listener->Accept();
    if (c) p->server = std::move(*c);
  });
  auto c = p->client_transport->Dial(p->listener->Addr(), &server_id, After(std::chrono::seconds(10)));
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  if (c) p->client = std::move(*c);
  accept.join();
  return p;
}

// A stream opened by the client and accepted by the server. A QUIC stream reaches the peer
// with its first bytes, so the opener announces it with one byte that the acceptor reads off.
struct Opened {
  std::shared_ptr<MuxedStream> a, b;
};
Opened OpenAndAccept(Pair& p) {
  auto a = p.client->OpenStream(After(std::chrono::seconds(5)));
  if (!a || !(*a)->Write(core::Bytes{0})) return {};
  auto b = p.server->AcceptStream();
  if (!b) return {};
  uint8_t first = 1;
  if (!ReadFull(**b, std::span<uint8_t>(&first, 1))) return {};
  return {*a, *b};
}

testing::StreamPair MakeStreamPair() {
  auto p = MakePair(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519());
  if (!p->client || !p->server) return {};
  Opened s = OpenAndAccept(*p);
  if (!s.a || !s.b) return {};
  return {s.a, s.b, p};
}

using testing::ByteStreamConformance;
INSTANTIATE_TEST_SUITE_P(Quic, ByteStreamConformance, ::testing::Values(MakeStreamPair));

TEST(QuicTransportTest, BothKeyTypesProveTheirPeerIds) {
  struct Case {
    const char* name;
    PrivateKey server, client;
  } cases[] = {
      {"ed25519 to ed25519", PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519()},
      {"secp256k1 to ed25519", PrivateKey::GenerateEd25519(), Secp256k1Key(3)},
      {"ed25519 to secp256k1", Secp256k1Key(4), PrivateKey::GenerateEd25519()},
      {"secp256k1 to secp256k1", Secp256k1Key(5), Secp256k1Key(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MakePair(c.server, c.client);
    ASSERT_TRUE(p->client && p->server);
    const PeerId server_id = PeerId::FromPublicKey(c.server.Public());
    const PeerId client_id = PeerId::FromPublicKey(c.client.Public());
    EXPECT_EQ(p->client->Secure().RemotePeer(), server_id);
    EXPECT_EQ(p->client->Secure().LocalPeer(), client_id);
    EXPECT_EQ(p->client->Secure().RemotePublicKey(), c.server.Public());
    EXPECT_EQ(p->server->Secure().RemotePeer(), client_id);
    EXPECT_EQ(p->server->Secure().RemotePublicKey(), c.client.Public());
    EXPECT_EQ(p->client->Secure().RemoteAddr(), p->listener->Addr());
    // The dialler's socket is bound to the unspecified address; the server sees loopback.
    std::string dialler = p->client->Secure().LocalAddr();
    ASSERT_TRUE(dialler.starts_with("/ip4/0.0.0.0/udp/"));
    dialler.replace(5, 7, "127.0.0.1");
    EXPECT_EQ(p->server->Secure().RemoteAddr(), dialler);
    // A round trip on a stream.
    auto a = p->client->OpenStream(After(std::chrono::seconds(5)));
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE((*a)->Write(core::Bytes{1, 2, 3}).has_value());
    ASSERT_TRUE((*a)->CloseWrite().has_value());
    auto b = p->server->AcceptStream();
    ASSERT_TRUE(b.has_value());
    core::Bytes got(3);
    ASSERT_TRUE(ReadFull(**b, got).has_value());
    EXPECT_EQ(got, (core::Bytes{1, 2, 3}));
  }
}

TEST(QuicTransportTest, AWrongExpectedPeerIsRefused) {
  const PrivateKey server_key = PrivateKey::GenerateEd25519();
  auto server = QuicTransport::New(server_key).value();
  auto client = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  auto listener = server->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  std::atomic<bool> accepted{false};
  std::thread accept([&] {
    auto c = listener->Accept();
    if (c) accepted = true;
  });
  const PeerId other = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  auto c = client->Dial(listener->Addr(), &other, After(std::chrono::seconds(10)));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "peer id mismatch: expected " +
                                  other.ToString() + ", but remote key matches " +
                                  PeerId::FromPublicKey(server_key.Public()).ToString());
  // The server never hands out the refused connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  listener->Close();
  accept.join();
  EXPECT_FALSE(accepted.load());
}

TEST(QuicTransportTest, DialWithoutAListenerTimesOut) {
  auto client = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  // A port that is bound and never answers.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket sock(io, boost::asio::ip::udp::endpoint(
                                            boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string addr = QuicMultiaddr(sock.local_endpoint());
  const auto start = Clock::now();
  auto c = client->Dial(addr, nullptr, After(std::chrono::milliseconds(300)));
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().Is(kDeadlineExceeded)) << c.error().Text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(QuicTransportTest, AddressesOfOtherShapesAreRefused) {
  auto t = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  for (const char* addr : {"/ip4/127.0.0.1/tcp/1", "/ip4/127.0.0.1/udp/1", "/dns4/x.org/udp/1/quic-v1",
                           "/ip4/127.0.0.1/udp/1/quic-v1/p2p/12D3KooWM6CgA9iBFZmcYAHA6A2qvbAxqfkmrYiRQuz3XEsk4Ksv"}) {
    SCOPED_TRACE(addr);
    auto l = t->Listen(addr);
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().Text(), std::string(addr) + " is not a QUIC address");
  }
}

TEST(QuicTransportTest, ManyConcurrentStreamsBeyondTheIncomingLimit) {
  Config config;
  config.max_incoming_streams = 16;
  auto p = MakePair(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), config);
  ASSERT_TRUE(p->client && p->server);
  std::thread echo_server = testing::EchoEveryStream(*p->server);
  std::thread echo_client = testing::EchoEveryStream(*p->client);
  constexpr int kStreams = 96;
  const int ok = testing::ConcurrentEchoRoundTrips(
      kStreams,
      [&](int i) {
        return (i % 2 == 0 ? *p->client : *p->server).OpenStream(After(std::chrono::seconds(30)));
      },
      [](int i) { return testing::Pattern(50000 + i, static_cast<uint8_t>(i)); });
  EXPECT_EQ(ok, kStreams);
  p->client->Close();
  p->server->Close();
  echo_server.join();
  echo_client.join();
}

TEST(QuicTransportTest, ClosingAConnectionEndsItsStreamsOnBothSides) {
  auto p = MakePair(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519());
  ASSERT_TRUE(p->client && p->server);
  Opened s = OpenAndAccept(*p);
  ASSERT_TRUE(s.a && s.b);
  uint8_t one;
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p->client->Close();
  });
  s.b->SetReadDeadline(After(std::chrono::seconds(5)));
  auto got = s.b->Read(std::span<uint8_t>(&one, 1));
  closer.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kReset)) << got.error().Text();
  EXPECT_TRUE(p->client->IsClosed());
  auto accept = p->server->AcceptStream();
  EXPECT_FALSE(accept.has_value());
  EXPECT_TRUE(p->server->IsClosed());
  EXPECT_FALSE(s.a->Write(core::Bytes{1}).has_value());
}

// Closing the dialled connection and the listener waits for their sockets' threads, so none
// is still ending when Close returns (a process exiting then would crash in the libraries'
// exit clean-up). A connection that ended by itself, closed by its peer, waits the same way.
TEST(QuicTransportTest, ClosingLeavesNoThreadRunning) {
  const size_t before = testing::BaselineThreadCount();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto p = MakePair(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519());
    ASSERT_TRUE(p->client && p->server);
    Opened s = OpenAndAccept(*p);
    ASSERT_TRUE(s.a && s.b);
    if (round % 2 == 0) {
      p->client->Close();
      p->listener->Close();
    } else {
      p->server->Close();
      // The client learns of the close from the peer; its own Close then only waits.
      for (int i = 0; i < 500 && !p->client->IsClosed(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(p->client->IsClosed());
      p->client->Close();
      p->listener->Close();
    }
    EXPECT_EQ(testing::SettledThreadCount(before), before);
  }
}

TEST(QuicTransportTest, AResetStreamFailsOnBothSides) {
  auto p = MakePair(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519());
  ASSERT_TRUE(p->client && p->server);
  Opened s = OpenAndAccept(*p);
  ASSERT_TRUE(s.a && s.b);
  uint8_t one;
  s.a->Reset();
  s.b->SetReadDeadline(After(std::chrono::seconds(5)));
  auto got = s.b->Read(std::span<uint8_t>(&one, 1));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kReset)) << got.error().Text();
  auto w = s.a->Write(core::Bytes{1});
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().Is(kReset)) << w.error().Text();
  // The connection itself goes on.
  EXPECT_FALSE(p->client->IsClosed());
  auto again = p->client->OpenStream(After(std::chrono::seconds(5)));
  EXPECT_TRUE(again.has_value());
}

// Waits up to five seconds for `conn` to end.
bool EndsSoon(const MuxedConn& conn) {
  for (int i = 0; i < 500 && !conn.IsClosed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return conn.IsClosed();
}

// The text a connection ended with, as the next stream it opens fails with.
std::string EndText(MuxedConn& conn) {
  auto s = conn.OpenStream(After(std::chrono::seconds(1)));
  return s ? "still open" : s.error().Text();
}

TEST(QuicTransportTest, DialsGoOutFromTheListenSocket) {
  const PrivateKey server_key = PrivateKey::GenerateEd25519();
  const PeerId server_id = PeerId::FromPublicKey(server_key.Public());
  const PrivateKey dialler_key = PrivateKey::GenerateEd25519();
  const PeerId dialler_id = PeerId::FromPublicKey(dialler_key.Public());
  auto server = QuicTransport::New(server_key).value();
  auto dialler = QuicTransport::New(dialler_key).value();
  auto server_listener = server->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  auto dialler_listener = dialler->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<MuxedConn> inbound;
    std::thread accept([&] {
      auto c = server_listener->Accept();
      if (c) inbound = std::move(*c);
    });
    auto c = dialler->Dial(server_listener->Addr(), &server_id, After(std::chrono::seconds(10)));
    accept.join();
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    ASSERT_TRUE(inbound);
    // The server sees the dialler's listen port, and the dialled connection names it.
    EXPECT_EQ(inbound->Secure().RemoteAddr(), dialler_listener->Addr());
    EXPECT_EQ((*c)->Secure().LocalAddr(), dialler_listener->Addr());
    auto a = (*c)->OpenStream(After(std::chrono::seconds(5)));
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE((*a)->Write(core::Bytes{7, 8}).has_value());
    auto b = inbound->AcceptStream();
    ASSERT_TRUE(b.has_value());
    core::Bytes got(2);
    ASSERT_TRUE(ReadFull(**b, got).has_value());
    EXPECT_EQ(got, (core::Bytes{7, 8}));
    // Ending the dialled connection leaves the shared socket serving: the next round dials
    // from it again, and it still accepts.
    (*c)->Close();
    EXPECT_TRUE(EndsSoon(*inbound));
  }
  auto third = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  bool accepted = false;
  std::thread accept([&] { accepted = dialler_listener->Accept().has_value(); });
  auto in = third->Dial(dialler_listener->Addr(), &dialler_id, After(std::chrono::seconds(10)));
  accept.join();
  ASSERT_TRUE(in.has_value()) << in.error().Text();
  EXPECT_TRUE(accepted);
  server_listener->Close();
  dialler_listener->Close();
}

// A listener that accepts and at once closes: the dialler's handshake finished before the
// close came, so the dial stands and the connection it gives ends as closed by the peer. The
// dialler here looks only after the close arrived, as a dialling thread woken late does.
TEST(QuicTransportTest, AConnectionMadeStandsThoughThePeerClosedItBeforeTheDiallerLooked) {
  const PrivateKey server_key = PrivateKey::GenerateEd25519();
  const PeerId server_id = PeerId::FromPublicKey(server_key.Public());
  auto server = QuicTransport::New(server_key).value();
  auto listener = server->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  const PrivateKey dialler_key = PrivateKey::GenerateEd25519();
  auto ep = Endpoint::Open({boost::asio::ip::make_address("127.0.0.1"), 0},
                           TlsCredentials::New(dialler_key).value(),
                           PeerId::FromPublicKey(dialler_key.Public()), DeriveResetKey(dialler_key),
                           Config{}, false)
                .value();
  bool accepted = false;
  std::thread accept([&] { accepted = listener->Accept().has_value(); });
  auto conn = Connection::Client(ep, UdpEndpoint(listener->Addr()).value(), server_id, true);
  accept.join();
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  ASSERT_TRUE(accepted);
  for (int i = 0; i < 500 && !(*conn)->IsClosed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE((*conn)->IsClosed());
  auto made = (*conn)->WaitHandshake(After(std::chrono::seconds(1)));
  EXPECT_TRUE(made.has_value()) << made.error().Text();
  auto s = (*conn)->OpenStream(After(std::chrono::seconds(1)));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "quic: connection closed by peer");
  (*conn)->Close();
  listener->Close();
}

// A bound UDP socket on loopback that the test reads and sends from itself.
struct UdpSocket {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  UdpSocket() {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  }
  ~UdpSocket() { ::close(fd); }
  std::string Addr() const {
    return "/ip4/127.0.0.1/udp/" + std::to_string(ntohs(addr.sin_port)) + "/quic-v1";
  }
  // The next datagram within two seconds; empty when none came.
  core::Bytes Receive() const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return {};
    core::Bytes got(65536);
    const ssize_t n = ::recv(fd, got.data(), got.size(), 0);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
};

// A client's first Initial packets, sent to a listener from an address that never answers,
// each start a handshake that holds the listener's state until its handshake time-out. The
// listener takes no more of them at once than its configured number: a dial beyond them gets
// no answer until they have timed out, and then goes through.
TEST(QuicTransportTest, HandshakesUnderWayAreBoundedPerSocket) {
  const PrivateKey server_key = PrivateKey::GenerateEd25519();
  const PeerId server_id = PeerId::FromPublicKey(server_key.Public());
  Config config;
  config.max_handshakes = 2;
  config.handshake_timeout = std::chrono::seconds(3);
  auto server = QuicTransport::New(server_key, config).value();
  auto listener = server->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  const auto server_at = UdpEndpoint(listener->Addr()).value();
  auto dialler = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // A real client's Initial, caught on the way and sent on from a socket that reads only
    // the listener's first answer (which shows its handshake began).
    UdpSocket catcher, silent;
    std::thread dial([&] {
      (void)dialler->Dial(catcher.Addr(), &server_id, After(std::chrono::milliseconds(100)));
    });
    const core::Bytes initial = catcher.Receive();
    dial.join();
    ASSERT_FALSE(initial.empty());
    ASSERT_EQ(::sendto(silent.fd, initial.data(), initial.size(), 0, server_at.data(),
                       static_cast<socklen_t>(server_at.size())),
              static_cast<ssize_t>(initial.size()));
    ASSERT_FALSE(silent.Receive().empty());
  }
  std::thread accept([&] { (void)listener->Accept(); });
  auto refused = dialler->Dial(listener->Addr(), &server_id, After(std::chrono::milliseconds(800)));
  EXPECT_FALSE(refused.has_value());
  if (!refused) {
    EXPECT_TRUE(refused.error().Is(kDeadlineExceeded)) << refused.error().Text();
  }
  auto later = dialler->Dial(listener->Addr(), &server_id, After(std::chrono::seconds(10)));
  EXPECT_TRUE(later.has_value()) << later.error().Text();
  listener->Close();
  accept.join();
}

// A UDP relay on loopback between one dialler and a target address, which can drop what the
// dialler sends.
class Relay {
 public:
  explicit Relay(const boost::asio::ip::udp::endpoint& target) : target_(target) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{0, 20000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Addr() const { return "/ip4/127.0.0.1/udp/" + std::to_string(port_) + "/quic-v1"; }

  std::atomic<bool> drop_from_dialler{false};
  std::atomic<int> dropped{0};

  // Waits until nothing came from the dialler for `quiet` (its delayed acknowledgements, say,
  // all passed), within ten seconds.
  bool DiallerQuiet(std::chrono::milliseconds quiet) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int seen = from_dialler;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (const int now_seen = from_dialler; now_seen != seen) {
        seen = now_seen;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= quiet) {
        return true;
      }
    }
    return false;
  }

 private:
  void Run() {
    std::vector<uint8_t> buf(65536);
    sockaddr_storage dialler{};
    socklen_t dialler_len = 0;
    while (!stop_) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) continue;
      if (from_len == target_.size() && std::memcmp(&from, target_.data(), from_len) == 0) {
        if (dialler_len > 0) {
          ::sendto(fd_, buf.data(), static_cast<size_t>(n), 0,
                   reinterpret_cast<sockaddr*>(&dialler), dialler_len);
        }
        continue;
      }
      std::memcpy(&dialler, &from, from_len);
      dialler_len = from_len;
      ++from_dialler;
      if (drop_from_dialler) {
        ++dropped;
        continue;
      }
      ::sendto(fd_, buf.data(), static_cast<size_t>(n), 0, target_.data(),
               static_cast<socklen_t>(target_.size()));
    }
  }

  const boost::asio::ip::udp::endpoint target_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> from_dialler{0};
  std::thread thread_;
};

// A connection closed on a listener's socket keeps its ids for its closing period: its
// CONNECTION_CLOSE, lost on the way, goes out again when the peer's next packet arrives, so
// the peer ends the connection as closed, not as reset nor after its idle time-out.
TEST(QuicTransportTest, AClosedConnectionAnswersLatePacketsWithItsClose) {
  const PrivateKey server_key = PrivateKey::GenerateEd25519();
  const PeerId server_id = PeerId::FromPublicKey(server_key.Public());
  auto server = QuicTransport::New(server_key).value();
  auto dialler = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  auto server_listener = server->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  auto dialler_listener = dialler->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  Relay relay(UdpEndpoint(server_listener->Addr()).value());
  std::unique_ptr<MuxedConn> inbound;
  std::thread accept([&] {
    auto c = server_listener->Accept();
    if (c) inbound = std::move(*c);
  });
  auto c = dialler->Dial(relay.Addr(), &server_id, After(std::chrono::seconds(10)));
  accept.join();
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE(inbound);
  auto a = (*c)->OpenStream(After(std::chrono::seconds(5)));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE((*a)->Write(core::Bytes{1}).has_value());
  auto b = inbound->AcceptStream();
  ASSERT_TRUE(b.has_value());
  uint8_t one = 0;
  ASSERT_TRUE(ReadFull(**b, std::span<uint8_t>(&one, 1)).has_value());

  // What the dialler still had to send goes through first, so the one datagram dropped below
  // is its close.
  ASSERT_TRUE(relay.DiallerQuiet(std::chrono::milliseconds(150)));
  relay.drop_from_dialler = true;
  (*c)->Close();
  for (int i = 0; i < 500 && relay.dropped == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(relay.dropped.load(), 0);
  relay.drop_from_dialler = false;
  EXPECT_FALSE(inbound->IsClosed());
  ASSERT_TRUE((*b)->Write(core::Bytes{2}).has_value());
  ASSERT_TRUE(EndsSoon(*inbound));
  EXPECT_EQ(EndText(*inbound), "quic: connection closed by peer");
  server_listener->Close();
  dialler_listener->Close();
}

// An endpoint that lost a connection's state (here: its socket ended without a word, and a
// new one of the same identity took its port) answers the peer's next packet with a stateless
// reset whose token it derives again, and the peer ends the connection at once instead of
// after its idle time-out.
// A connection may still send (its close, say) from its own thread after its endpoint was
// shut: the send finds the socket closed and nothing goes out (ThreadSanitizer saw such a send
// read the socket while the endpoint's thread closed it).
TEST(QuicTransportTest, ASendAfterShutdownSendsNothing) {
  const PrivateKey key = PrivateKey::GenerateEd25519();
  auto ep = Endpoint::Open({boost::asio::ip::make_address("127.0.0.1"), 0},
                           TlsCredentials::New(key).value(), PeerId::FromPublicKey(key.Public()),
                           DeriveResetKey(key), Config{}, false)
                .value();
  const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sink, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  socklen_t to_len = sizeof to;
  ASSERT_EQ(::getsockname(sink, reinterpret_cast<sockaddr*>(&to), &to_len), 0);
  ep->Shutdown();
  // No join first: the endpoint's thread closes the socket meanwhile, and nothing but the
  // endpoint itself orders that against the sends below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint8_t bytes[64] = {};
  ep->Send(reinterpret_cast<const sockaddr*>(&to), to_len, bytes, sizeof bytes);
  ep->SendSegments(reinterpret_cast<const sockaddr*>(&to), to_len, bytes, sizeof bytes, 16);
  pollfd p{sink, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "a datagram went out after the shutdown";
  ep->Join();
  ::close(sink);
}

TEST(QuicTransportTest, AnEndpointThatLostAConnectionResetsIt) {
  const PrivateKey server_key = PrivateKey::GenerateEd25519();
  const PeerId server_id = PeerId::FromPublicKey(server_key.Public());
  auto credentials = TlsCredentials::New(server_key).value();
  const ResetKey key = DeriveResetKey(server_key);
  auto open = [&](const boost::asio::ip::udp::endpoint& at) {
    return Endpoint::Open(at, credentials, server_id, key, Config{}, true);
  };
  auto first = open({boost::asio::ip::make_address("127.0.0.1"), 0}).value();
  auto client = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  std::shared_ptr<Connection> lost;
  std::thread accept([&] {
    auto c = first->Accept();
    if (c) lost = *c;
  });
  auto c = client->Dial(QuicMultiaddr(first->local()), &server_id, After(std::chrono::seconds(10)));
  accept.join();
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE(lost);
  auto a = (*c)->OpenStream(After(std::chrono::seconds(5)));
  ASSERT_TRUE(a.has_value());

  const auto at = first->local();
  first->Shutdown();
  std::shared_ptr<Endpoint> second;
  for (int i = 0; i < 200 && second == nullptr; ++i) {
    auto ep = open(at);
    if (ep) {
      second = *ep;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(second);
  // Long enough for the new socket to answer (a reset must be shorter than what it answers).
  // A packet the client sent on its own (an acknowledgement, a probe) may have met the new
  // socket first: then the connection is already reset and the write fails; either way it ends
  // with the reset below.
  (void)(*a)->Write(core::Bytes(100, 1));
  ASSERT_TRUE(EndsSoon(**c));
  EXPECT_EQ(EndText(**c), "quic: connection reset by peer (stateless reset)");
  uint8_t one;
  (*a)->SetReadDeadline(After(std::chrono::seconds(1)));
  auto got = (*a)->Read(std::span<uint8_t>(&one, 1));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kReset)) << got.error().Text();
  lost->Close();  // its timer held the first endpoint's thread
  first->Join();
  second->Close();
  second->Join();
}

TEST(QuicTransportTest, ClosingTheListenerWakesAccept) {
  auto t = QuicTransport::New(PrivateKey::GenerateEd25519()).value();
  auto l = t->Listen("/ip4/127.0.0.1/udp/0/quic-v1").value();
  EXPECT_TRUE(l->Addr().starts_with("/ip4/127.0.0.1/udp/"));
  EXPECT_FALSE(l->Addr().ends_with("/udp/0/quic-v1"));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    l->Close();
  });
  auto c = l->Accept();
  closer.join();
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().Is(kClosed));
}

}  // namespace
}  // namespace zelk::libp2p::quic
