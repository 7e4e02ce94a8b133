// Two hosts on loopback, over each transport (TCP with Noise and yamux, QUIC): streams by
// protocol id with the remote peer and address, many concurrent streams both ways, refused
// protocols, the wrong peer behind an address, and the stream limit.
#include "platform/libp2p/host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/libp2p/host/tests/echo_handler.h"
#include "platform/libp2p/multistream/multistream.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tcp/tcp_transport.h"

namespace zelk::libp2p {
namespace {

constexpr const char* kEcho = "/test/echo/1.0.0";

using testing::EchoHandler;

// Closes both hosts when a test leaves, also on a failed ASSERT. The null checks cover a Pair
// destroyed before MakePair has filled it.
struct Pair {
  std::shared_ptr<Host> a, b;
  ~Pair() {
    if (a) a->Close();
    if (b) b->Close();
  }
};

struct Transport {
  const char* name;
  const char* listen;
  const char* addr_prefix;  // of a loopback address on it
};

class HostTest : public ::testing::TestWithParam<Transport> {
 protected:
  std::unique_ptr<Pair> MakePair(ResourceLimits limits = {});
};

// Builds two listening hosts on the transport under test, each echoing on kEcho and knowing the
// other's addresses. `limits` applies to `b` alone, so a test of a limit has to open its streams
// from `a`.
std::unique_ptr<Pair> HostTest::MakePair(ResourceLimits limits) {
  auto p = std::make_unique<Pair>();
  HostConfig ca;
  ca.listen_addrs = {GetParam().listen};
  // Copied before `ca` is moved into Host::New below, so both hosts listen on the same pattern;
  // port 0 lets each get a port of its own.
  HostConfig cb = ca;
  cb.identity = PrivateKey::GenerateEd25519();
  cb.resources = limits;
  p->a = Host::New(std::move(ca)).value();
  p->b = Host::New(std::move(cb)).value();
  p->a->SetStreamHandler(kEcho, EchoHandler);
  p->b->SetStreamHandler(kEcho, EchoHandler);
  // Addresses are exchanged only once both hosts exist, because the ports they really listen on
  // are not known before that.
  p->a->peerstore().AddAddrs(p->b->ID(), p->b->Addrs());
  p->b->peerstore().AddAddrs(p->a->ID(), p->a->Addrs());
  return p;
}

// Sends `data` on a new kEcho stream and returns the same number of bytes read back. An error at
// any step is passed on. CloseWrite ends the handler's read loop, which lets it close its own
// side.
core::Result<core::Bytes> RoundTrip(Host& from, const Host& to, core::ByteView data) {
  auto s = from.NewStream(to.ID(), {kEcho}, After(std::chrono::seconds(10)));
  if (!s) return core::Fail(s.error());
  if (auto st = (*s)->Write(data); !st) return core::Fail(st.error());
  if (auto st = (*s)->CloseWrite(); !st) return core::Fail(st.error());
  core::Bytes back(data.size());
  if (auto st = ReadFull(**s, back); !st) return core::Fail(st.error());
  return back;
}

TEST_P(HostTest, StreamsCarryTheirProtocolPeerAndAddress) {
  auto p = MakePair();
  std::shared_ptr<Stream> seen;
  std::mutex mu;
  std::condition_variable cv;
  p->b->SetStreamHandler("/test/who/1.0.0", [&](std::shared_ptr<Stream> s) {
    std::lock_guard lock(mu);
    seen = s;
    cv.notify_all();
  });
  ASSERT_TRUE(p->a->Connect(p->b->ID(), p->b->Addrs(), After(std::chrono::seconds(5))).has_value());
  // `b` has no handler for the first protocol, so the stream must settle on the second one
  // offered.
  auto s = p->a->NewStream(p->b->ID(), {"/test/none/1.0.0", "/test/who/1.0.0"},
                           After(std::chrono::seconds(5)));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->Protocol(), "/test/who/1.0.0");
  EXPECT_EQ((*s)->RemotePeer(), p->b->ID());
  EXPECT_EQ((*s)->RemoteAddr(), p->b->Addrs()[0]);
  ASSERT_TRUE((*s)->Write(core::Bytes{1}).has_value());
  // Held to the end of the test, since the handler sets `seen` on one of the host's threads under
  // the same mutex.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen != nullptr; }));
  EXPECT_EQ(seen->Protocol(), "/test/who/1.0.0");
  EXPECT_EQ(seen->RemotePeer(), p->a->ID());
  // Only the prefix is compared, as the port `a` dialled from need not be the one it listens on.
  EXPECT_TRUE(seen->RemoteAddr().starts_with(GetParam().addr_prefix)) << seen->RemoteAddr();
  EXPECT_FALSE(seen->Limited());
  EXPECT_EQ(p->a->ConnectedPeers(), std::vector<PeerId>{p->b->ID()});
}

TEST_P(HostTest, ManyConcurrentStreamsInBothDirections) {
  auto p = MakePair();
  std::atomic<int> ok{0};
  std::vector<std::thread> users;
  for (int i = 0; i < 40; ++i) {
    users.emplace_back([&, i] {
      // Even numbers go from `a` to `b` and odd ones back, 20 streams each way at once.
      Host& from = i % 2 == 0 ? *p->a : *p->b;
      const Host& to = i % 2 == 0 ? *p->b : *p->a;
      // Length and fill both depend on `i`: stream 0 carries 50000 bytes of 0, stream 39 carries
      // 53900 bytes of 39. Data that strayed between streams would fail the comparison below.
      core::Bytes data(50000 + i * 100, static_cast<uint8_t>(i));
      auto back = RoundTrip(from, to, data);
      if (back && *back == data) ++ok;
    });
  }
  for (auto& u : users) u.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST_P(HostTest, RefusedProtocolsAndPeers) {
  auto p = MakePair();
  auto none = p->a->NewStream(p->b->ID(), {"/test/none/1.0.0"}, After(std::chrono::seconds(5)));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(multistream::kNotSupported)) << none.error().Text();
  EXPECT_EQ(none.error().Text(), "protocols not supported");

  const PeerId stranger = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  // The address is real but belongs to `b`, so the dial reaches a host that proves a different id
  // from the one asked for.
  auto wrong = p->a->Connect(stranger, p->b->Addrs(), After(std::chrono::seconds(5)));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Text().starts_with("failed to dial " + stranger.ToString() +
                                               ": peer id mismatch: expected "))
      << wrong.error().Text();
  const PeerId unknown = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  // Nothing is passed here and the peerstore has no entry for this new id, so there is nothing to
  // dial.
  auto nowhere = p->a->Connect(unknown, {}, After(std::chrono::seconds(1)));
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().Text(), "failed to dial " + unknown.ToString() + ": no addresses");
}

TEST_P(HostTest, InboundStreamsBeyondTheLimitAreReset) {
  ResourceLimits limits;
  // One slot on `b`, taken by the first stream for as long as its handler blocks in Read.
  limits.streams_inbound = 1;
  auto p = MakePair(limits);
  std::mutex mu;
  std::condition_variable cv;
  int held = 0;
  p->b->SetStreamHandler("/test/hold/1.0.0", [&](std::shared_ptr<Stream> s) {
    {
      std::lock_guard lock(mu);
      ++held;
      cv.notify_all();
    }
    uint8_t buf[1];
    (void)s->Read(buf);  // until the test ends
  });
  auto first = p->a->NewStream(p->b->ID(), {"/test/hold/1.0.0"}, After(std::chrono::seconds(5)));
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  {
    // The second stream is opened only after the handler has entered, so the single slot is surely
    // in use by then.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held == 1; }));
  }
  auto second = p->a->NewStream(p->b->ID(), {"/test/hold/1.0.0"}, After(std::chrono::seconds(5)));
  EXPECT_FALSE(second.has_value());
  (*first)->Reset();
}

// GoogleTest applies this to every TEST_P of the suite, including the one further down. The names
// become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Transports, HostTest,
    ::testing::Values(Transport{"Tcp", "/ip4/127.0.0.1/tcp/0", "/ip4/127.0.0.1/tcp/"},
                      Transport{"Quic", "/ip4/127.0.0.1/udp/0/quic-v1", "/ip4/127.0.0.1/udp/"}),
    [](const ::testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

// Close waits for the stream handlers still running, on either transport: once it returns,
// none of the host's threads touches what the handlers use.
TEST_P(HostTest, CloseWaitsForTheStreamHandlersStillRunning) {
  auto p = MakePair();
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  std::atomic<bool> finished{false};
  p->b->SetStreamHandler("/test/slow/1.0.0", [&](std::shared_ptr<Stream>) {
    {
      std::lock_guard lock(mu);
      entered = true;
    }
    cv.notify_all();
    // Long enough for Close to be called while the handler is still asleep; `finished` is set only
    // afterwards, so reading true right after Close shows that it waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
  });
  auto s = p->a->NewStream(p->b->ID(), {"/test/slow/1.0.0"}, After(std::chrono::seconds(10)));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  p->b->Close();
  EXPECT_TRUE(finished.load());
}

// A peer that connects and never speaks holds a handshake thread on the host; Close must end
// that handshake and wait for it, so no thread of a closed host runs on (at process exit it
// would run into torn-down statics).
TEST(HostCloseTest, CloseEndsHandshakesStillRunning) {
  HostConfig config;
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  // Far longer than the 10 second waits below, so the handshake cannot end by its own timeout and
  // make the test pass without Close.
  config.handshake_timeout = std::chrono::seconds(60);
  auto host = Host::New(std::move(config)).value();
  // A bare TCP connection: no handshake bytes are sent, so the host's side of the upgrade stays
  // waiting.
  auto silent = tcp::Dial(host->Addrs().at(0), After(std::chrono::seconds(10)));
  ASSERT_TRUE(silent.has_value()) << silent.error().Text();
  // Ours, the accept loop's and, once the connection is accepted, its handshake thread's.
  std::weak_ptr<Host> weak = host;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls because the accept happens on another thread; closing earlier could miss the handshake
  // this test is about.
  while (weak.use_count() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(weak.use_count(), 3) << "the silent connection was never accepted";
  host->Close();
  // Drops the test's own reference, so from here on only the host's threads can keep `weak` from
  // expiring.
  host.reset();
  // Close waited for the handshake; the threads let go of the host as they return.
  const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!weak.expired() && std::chrono::steady_clock::now() < released) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(weak.expired()) << "a thread of the closed host still runs";
  (*silent)->Close();
}

TEST(HostAddrsTest, AHostListensOnTcpAndQuicAtOnce) {
  HostConfig config;
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0", "/ip4/127.0.0.1/udp/0/quic-v1"};
  auto host = Host::New(std::move(config));
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  const auto addrs = (*host)->Addrs();
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_TRUE(addrs[0].starts_with("/ip4/127.0.0.1/tcp/")) << addrs[0];
  EXPECT_TRUE(addrs[1].starts_with("/ip4/127.0.0.1/udp/")) << addrs[1];
  EXPECT_TRUE(addrs[1].ends_with("/quic-v1")) << addrs[1];
  // The listed port must be the one really bound, not the 0 that was asked for.
  EXPECT_FALSE(addrs[1].ends_with("/udp/0/quic-v1")) << addrs[1];
  // Both serve: a host that knows only one of the addresses reaches it over that transport.
  for (const std::string& addr : addrs) {
    SCOPED_TRACE(addr);
    HostConfig dialler_config;
    dialler_config.identity = PrivateKey::GenerateEd25519();
    auto dialler = Host::New(std::move(dialler_config)).value();
    (*host)->SetStreamHandler(kEcho, EchoHandler);
    // With a single address known, the dialler cannot fall back to the other transport, so a
    // successful round trip proves that this one serves.
    dialler->peerstore().AddAddrs((*host)->ID(), {addr});
    auto back = RoundTrip(*dialler, **host, core::Bytes{4, 5, 6});
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, (core::Bytes{4, 5, 6}));
    dialler->Close();
  }
  (*host)->Close();
}

TEST(HostAddrsTest, AnUnspecifiedQuicAddressBecomesTheInterfaceAddresses) {
  HostConfig config;
  config.listen_addrs = {"/ip4/0.0.0.0/udp/0/quic-v1"};
  auto host = Host::New(std::move(config));
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  const auto addrs = (*host)->Addrs();
  ASSERT_FALSE(addrs.empty());
  bool loopback = false;
  for (const std::string& a : addrs) {
    EXPECT_TRUE(a.ends_with("/quic-v1")) << a;
    EXPECT_FALSE(a.starts_with("/ip4/0.0.0.0/")) << a;
    loopback = loopback || a.starts_with("/ip4/127.0.0.1/udp/");
  }
  EXPECT_TRUE(loopback);
  (*host)->Close();
}

}  // namespace
}  // namespace zelk::libp2p
