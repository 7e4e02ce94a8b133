// Two hosts on loopback: streams by protocol id with the remote peer and address, many
// concurrent streams both ways, refused protocols, the wrong peer behind an address, and
// the stream limit.
#include "platform/libp2p/host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/libp2p/host/tests/echo_handler.h"
#include "platform/libp2p/multistream/multistream.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p {
namespace {

constexpr const char* kEcho = "/test/echo/1.0.0";

using testing::EchoHandler;

struct Pair {
  std::shared_ptr<Host> a, b;
  ~Pair() {
    if (a) a->Close();
    if (b) b->Close();
  }
};

std::unique_ptr<Pair> MakePair(ResourceLimits limits = {}) {
  auto p = std::make_unique<Pair>();
  HostConfig ca;
  ca.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  HostConfig cb = ca;
  cb.identity = PrivateKey::GenerateEd25519();
  cb.resources = limits;
  p->a = Host::New(std::move(ca)).value();
  p->b = Host::New(std::move(cb)).value();
  p->a->SetStreamHandler(kEcho, EchoHandler);
  p->b->SetStreamHandler(kEcho, EchoHandler);
  p->a->peerstore().AddAddrs(p->b->ID(), p->b->Addrs());
  p->b->peerstore().AddAddrs(p->a->ID(), p->a->Addrs());
  return p;
}

core::Result<core::Bytes> RoundTrip(Host& from, const Host& to, core::ByteView data) {
  auto s = from.NewStream(to.ID(), {kEcho}, After(std::chrono::seconds(10)));
  if (!s) return core::Fail(s.error());
  if (auto st = (*s)->Write(data); !st) return core::Fail(st.error());
  if (auto st = (*s)->CloseWrite(); !st) return core::Fail(st.error());
  core::Bytes back(data.size());
  if (auto st = ReadFull(**s, back); !st) return core::Fail(st.error());
  return back;
}

TEST(HostTest, StreamsCarryTheirProtocolPeerAndAddress) {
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
  auto s = p->a->NewStream(p->b->ID(), {"/test/none/1.0.0", "/test/who/1.0.0"},
                           After(std::chrono::seconds(5)));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->Protocol(), "/test/who/1.0.0");
  EXPECT_EQ((*s)->RemotePeer(), p->b->ID());
  EXPECT_EQ((*s)->RemoteAddr(), p->b->Addrs()[0]);
  ASSERT_TRUE((*s)->Write(core::Bytes{1}).has_value());
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen != nullptr; }));
  EXPECT_EQ(seen->Protocol(), "/test/who/1.0.0");
  EXPECT_EQ(seen->RemotePeer(), p->a->ID());
  EXPECT_TRUE(seen->RemoteAddr().starts_with("/ip4/127.0.0.1/tcp/"));
  EXPECT_FALSE(seen->Limited());
  EXPECT_EQ(p->a->ConnectedPeers(), std::vector<PeerId>{p->b->ID()});
}

TEST(HostTest, ManyConcurrentStreamsInBothDirections) {
  auto p = MakePair();
  std::atomic<int> ok{0};
  std::vector<std::thread> users;
  for (int i = 0; i < 40; ++i) {
    users.emplace_back([&, i] {
      Host& from = i % 2 == 0 ? *p->a : *p->b;
      const Host& to = i % 2 == 0 ? *p->b : *p->a;
      core::Bytes data(50000 + i * 100, static_cast<uint8_t>(i));
      auto back = RoundTrip(from, to, data);
      if (back && *back == data) ++ok;
    });
  }
  for (auto& u : users) u.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST(HostTest, RefusedProtocolsAndPeers) {
  auto p = MakePair();
  auto none = p->a->NewStream(p->b->ID(), {"/test/none/1.0.0"}, After(std::chrono::seconds(5)));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(multistream::kNotSupported)) << none.error().Text();
  EXPECT_EQ(none.error().Text(), "protocols not supported");

  const PeerId stranger = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  auto wrong = p->a->Connect(stranger, p->b->Addrs(), After(std::chrono::seconds(5)));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Text().starts_with("failed to dial " + stranger.ToString() +
                                               ": peer id mismatch: expected "))
      << wrong.error().Text();
  const PeerId unknown = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  auto nowhere = p->a->Connect(unknown, {}, After(std::chrono::seconds(1)));
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().Text(), "failed to dial " + unknown.ToString() + ": no addresses");
}

TEST(HostTest, InboundStreamsBeyondTheLimitAreReset) {
  ResourceLimits limits;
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
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held == 1; }));
  }
  auto second = p->a->NewStream(p->b->ID(), {"/test/hold/1.0.0"}, After(std::chrono::seconds(5)));
  EXPECT_FALSE(second.has_value());
  (*first)->Reset();
}

}  // namespace
}  // namespace zelk::libp2p
