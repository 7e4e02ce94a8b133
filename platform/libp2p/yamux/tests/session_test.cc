// yamux sessions: the byte stream suite on streams, many concurrent streams in both
// directions, the 256 KiB window, go away, ping, and the session faults (window exceeded,
// wrong stream ids, a connection write that times out) driven from raw frames.
#include "platform/libp2p/yamux/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tcp/tcp_transport.h"
#include "platform/libp2p/tests/byte_stream_suite.h"
#include "platform/libp2p/tests/echo_streams.h"
#include "platform/libp2p/tests/pipe_stream.h"
#include "platform/libp2p/tests/plain_secure_conn.h"
#include "platform/libp2p/yamux/errors.h"
#include "platform/libp2p/yamux/stream.h"

namespace zelk::libp2p::yamux {
namespace {

using testing::EchoEveryStream;
using testing::PipeStream;
using testing::PlainSecureConn;

struct Sessions {
  std::shared_ptr<Session> client, server;
  ~Sessions() {
    if (client) client->Close();
    if (server) server->Close();
  }
};

std::shared_ptr<Sessions> MakeSessions(Config config = {}) {
  auto [x, y] = PipeStream::Pair();
  auto s = std::make_shared<Sessions>();
  s->client = Session::Start(std::make_unique<PlainSecureConn>(x), true, config);
  s->server = Session::Start(std::make_unique<PlainSecureConn>(y), false, config);
  return s;
}

testing::StreamPair MakeStreamPair() {
  auto s = MakeSessions();
  auto a = s->client->OpenStream();
  auto b = s->server->AcceptStream();
  if (!a || !b) return {};
  return {*a, *b, s};
}

using testing::ByteStreamConformance;
INSTANTIATE_TEST_SUITE_P(Yamux, ByteStreamConformance, ::testing::Values(MakeStreamPair));

TEST(YamuxSessionTest, ManyConcurrentStreamsInBothDirections) {
  auto s = MakeSessions();
  std::thread echo_server = EchoEveryStream(*s->server);
  std::thread echo_client = EchoEveryStream(*s->client);
  const int ok = testing::ConcurrentEchoRoundTrips(
      64, [&](int i) { return (i % 2 == 0 ? *s->client : *s->server).OpenStream(); },
      [](int i) { return testing::Pattern(100000 + i, static_cast<uint8_t>(i)); });
  EXPECT_EQ(ok, 64);
  s->client->Close();
  s->server->Close();
  echo_server.join();
  echo_client.join();
}

TEST(YamuxSessionTest, UnreadDataStopsAtTheInitialWindow) {
  auto s = MakeSessions();
  auto a = s->client->OpenStream();
  auto b = s->server->AcceptStream();
  ASSERT_TRUE(a && b);
  (*a)->SetWriteDeadline(After(std::chrono::milliseconds(200)));
  auto w = (*a)->Write(core::Bytes(1 << 20, 1));
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().Is(kDeadlineExceeded)) << w.error().Text();
  // Exactly the window was sent; reading it frees the writer.
  size_t got = 0;
  core::Bytes buf(65536);
  (*b)->SetReadDeadline(After(std::chrono::milliseconds(200)));
  for (;;) {
    auto n = (*b)->Read(buf);
    if (!n) break;
    got += *n;
  }
  EXPECT_EQ(got, Config::kInitialWindow);
  (*a)->SetWriteDeadline(After(std::chrono::seconds(5)));
  EXPECT_TRUE((*a)->Write(core::Bytes(1000, 2)).has_value());
}

TEST(YamuxSessionTest, GoAwayStopsNewStreamsButNotOpenOnes) {
  auto s = MakeSessions();
  auto a = s->client->OpenStream();
  auto b = s->server->AcceptStream();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(s->server->GoAway(kGoAwayNormal).has_value());
  // Once the frame is read the client opens nothing more.
  core::Result<std::shared_ptr<YamuxStream>> refused = core::Fail("not tried");
  for (int i = 0; i < 200; ++i) {
    refused = s->client->OpenStream();
    if (!refused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kRemoteGoAway)) << refused.error().Text();
  EXPECT_EQ(refused.error().Text(), "yamux: remote end is not accepting connections");
  ASSERT_TRUE((*a)->Write(core::Bytes{9}).has_value());
  uint8_t byte = 0;
  ASSERT_EQ((*b)->Read(std::span<uint8_t>(&byte, 1)).value(), 1u);
  EXPECT_EQ(byte, 9);
}

TEST(YamuxSessionTest, PingRoundTrip) {
  auto s = MakeSessions();
  auto rtt = s->client->Ping(After(std::chrono::seconds(5)));
  ASSERT_TRUE(rtt.has_value()) << rtt.error().Text();
  EXPECT_GT(rtt->count(), 0);
}

// A session whose peer is this test, speaking raw frames.
struct RawPeer {
  std::shared_ptr<PipeStream> wire;
  std::shared_ptr<Session> session;
  ~RawPeer() { session->Close(); }
  void Send(const FrameHeader& h, core::ByteView payload = {}) {
    const auto header = EncodeHeader(h);
    ASSERT_TRUE(wire->Write(header).has_value());
    if (!payload.empty()) {
      ASSERT_TRUE(wire->Write(payload).has_value());
    }
  }
  // The next frame header from the session (skipping data payloads).
  core::Result<FrameHeader> Next() {
    uint8_t buf[kHeaderSize];
    wire->SetReadDeadline(After(std::chrono::seconds(5)));
    if (auto st = ReadFull(*wire, buf); !st) return core::Fail(st.error());
    return DecodeHeader(buf);
  }
};

std::unique_ptr<RawPeer> MakeRawPeer() {
  auto [x, y] = PipeStream::Pair();
  auto p = std::make_unique<RawPeer>();
  p->wire = y;
  p->session = Session::Start(std::make_unique<PlainSecureConn>(x), true, Config{});
  return p;
}

TEST(YamuxSessionTest, PeerFaultsEndTheSessionWithAProtocolError) {
  struct Case {
    const char* name;
    std::vector<std::pair<FrameHeader, size_t>> frames;  // header, payload size
    core::ErrorKind kind;
  };
  const Case table[] = {
      {"data beyond the window",
       {{{FrameType::kWindowUpdate, kFlagSyn, 2, 0}, 0},
        {{FrameType::kData, 0, 2, Config::kInitialWindow + 1}, Config::kInitialWindow + 1}},
       kRecvWindowExceeded},
      {"our parity", {{{FrameType::kWindowUpdate, kFlagSyn, 3, 0}, 0}}, kProtocolError},
      {"duplicate syn",
       {{{FrameType::kWindowUpdate, kFlagSyn, 2, 0}, 0}, {{FrameType::kWindowUpdate, kFlagSyn, 2, 0}, 0}},
       kProtocolError},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto p = MakeRawPeer();
    for (const auto& [h, size] : c.frames) p->Send(h, core::Bytes(size, 0x5a));
    FrameHeader go_away;
    for (;;) {
      auto h = p->Next();
      ASSERT_TRUE(h.has_value()) << h.error().Text();
      if (h->type == FrameType::kGoAway) {
        go_away = *h;
        break;
      }
    }
    EXPECT_EQ(go_away.length, kGoAwayProtocolError);
    for (int i = 0; i < 100 && !p->session->IsClosed(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(p->session->IsClosed());
    auto failure = p->session->Failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->Is(c.kind)) << failure->Text();
  }
}

TEST(YamuxSessionTest, AnswersPingsAndAcknowledgesAcceptedStreams) {
  auto p = MakeRawPeer();
  p->Send({FrameType::kPing, kFlagSyn, 0, 0x1234});
  auto pong = p->Next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(*pong, (FrameHeader{FrameType::kPing, kFlagAck, 0, 0x1234}));
  p->Send({FrameType::kData, kFlagSyn, 2, 3}, core::Bytes{1, 2, 3});
  auto st = p->session->AcceptStream();
  ASSERT_TRUE(st.has_value());
  auto ack = p->Next();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(*ack, (FrameHeader{FrameType::kWindowUpdate, kFlagAck, 2, 0}));
  core::Bytes got(3);
  ASSERT_TRUE(ReadFull(**st, got).has_value());
  EXPECT_EQ(got, (core::Bytes{1, 2, 3}));
  p->Send({FrameType::kWindowUpdate, kFlagFin, 2, 0});
  uint8_t b;
  EXPECT_EQ((*st)->Read(std::span<uint8_t>(&b, 1)).value(), 0u);
  (*st)->Reset();
  auto rst = p->Next();
  ASSERT_TRUE(rst.has_value());
  EXPECT_EQ(rst->flags & kFlagRst, kFlagRst);
}

TEST(YamuxSessionTest, AStalledConnectionWriteEndsTheSession) {
  // Over TCP to a peer that never reads: once the kernel buffers are full, a frame write
  // waits past the connection write time-out and the session ends.
  auto l = tcp::TcpListener::Listen("/ip4/127.0.0.1/tcp/0");
  ASSERT_TRUE(l.has_value());
  std::unique_ptr<RawConn> peer;
  std::thread t([&] { peer = std::move((*l)->Accept().value()); });
  auto raw = tcp::Dial((*l)->Addr(), After(std::chrono::seconds(5)));
  t.join();
  ASSERT_TRUE(raw.has_value());
  Config config;
  config.connection_write_timeout = std::chrono::milliseconds(200);
  auto session = Session::Start(
      std::make_unique<PlainSecureConn>(std::shared_ptr<ByteStream>(std::move(*raw))), true,
      config);
  auto st = session->OpenStream();
  ASSERT_TRUE(st.has_value());
  // The peer grants a large window so that only the socket can stall the writer.
  const auto h = EncodeHeader({FrameType::kWindowUpdate, kFlagAck, (*st)->id(), 64u << 20});
  ASSERT_TRUE(peer->Write(h).has_value());
  const auto start = Clock::now();
  core::Status w;
  for (int i = 0; i < 1000 && w; ++i) w = (*st)->Write(core::Bytes(256 * 1024, 7));
  ASSERT_FALSE(w.has_value());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(session->IsClosed());
  session->Close();
}

}  // namespace
}  // namespace zelk::libp2p::yamux
