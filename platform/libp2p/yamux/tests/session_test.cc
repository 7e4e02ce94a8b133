// yamux sessions: the byte stream suite on streams, many concurrent streams in both
// directions, the 256 KiB window, go away, ping, and the session faults (window exceeded,
// wrong stream ids, a connection write that times out) driven from raw frames.
#include "platform/libp2p/yamux/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <thread>

#include "platform/libp2p/errors.h"
#include "platform/libp2p/noise/tests/noise_over_tcp.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tcp/tcp_transport.h"
#include "platform/libp2p/tests/byte_stream_suite.h"
#include "platform/libp2p/tests/echo_streams.h"
#include "platform/libp2p/tests/open_descriptors.h"
#include "platform/libp2p/tests/pipe_stream.h"
#include "platform/libp2p/tests/plain_secure_conn.h"
#include "platform/libp2p/yamux/errors.h"
#include "platform/libp2p/yamux/stream.h"
#include "platform/core/mutex.h"

namespace zelk::libp2p::yamux {
namespace {

using testing::EchoEveryStream;
using testing::OpenDescriptors;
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

// The bytes `s` gives until nothing more comes for a moment (its read deadline).
size_t ReadUntilItStops(YamuxStream& s) {
  size_t got = 0;
  core::Bytes buf(65536);
  s.SetReadDeadline(After(std::chrono::milliseconds(300)));
  for (;;) {
    auto n = s.Read(buf);
    if (!n) return got;
    got += *n;
  }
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
  EXPECT_EQ(ReadUntilItStops(**b), Config::kInitialWindow);
  (*a)->SetWriteDeadline(After(std::chrono::seconds(5)));
  EXPECT_TRUE((*a)->Write(core::Bytes(1000, 2)).has_value());
}

// The opener's SYN grants its open window: a reply that big comes within the first round
// trip, however slowly it is read; the other way the opener may send only the initial window
// until the acceptor reads (UnreadDataStopsAtTheInitialWindow).
TEST(YamuxSessionTest, AStreamsOpenerGrantsItsOpenWindowInTheSyn) {
  struct Case {
    const char* name;
    uint32_t open_window;
    uint32_t sent;  // what the acceptor can send before the opener reads
  };
  const std::vector<Case> cases = {
      {"the default", Config{}.open_window, Config{}.open_window},
      {"a larger one", 3 << 20, 3 << 20},
      {"none beyond the initial window", Config::kInitialWindow, Config::kInitialWindow},
      {"below the initial window: the initial one", 1000, Config::kInitialWindow},
      {"above the largest window: the largest", 64u << 20, 16u << 20},
  };
  ASSERT_GT(Config{}.open_window, Config::kInitialWindow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.open_window = c.open_window;
    auto s = MakeSessions(config);
    auto a = s->client->OpenStream();
    auto b = s->server->AcceptStream();
    ASSERT_TRUE(a && b);
    (*b)->SetWriteDeadline(After(std::chrono::milliseconds(300)));
    auto w = (*b)->Write(core::Bytes(c.sent + (1 << 20), 1));
    ASSERT_FALSE(w.has_value());
    EXPECT_TRUE(w.error().Is(kDeadlineExceeded)) << w.error().Text();
    EXPECT_EQ(ReadUntilItStops(**a), c.sent);
  }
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
      // Only the header is sent: the length alone must end the session, before any payload
      // is waited for or held.
      {"data header beyond the window",
       {{{FrameType::kWindowUpdate, kFlagSyn, 2, 0}, 0},
        {{FrameType::kData, 0, 2, Config::kInitialWindow + 1}, 0}},
       kRecvWindowExceeded},
      {"data header beyond the window of a new stream",
       {{{FrameType::kData, kFlagSyn, 2, 16u << 20}, 0}},
       kRecvWindowExceeded},
      {"data header beyond any window of a stream gone",
       {{{FrameType::kData, 0, 4, 0xFFFFFFFF}, 0}},
       kRecvWindowExceeded},
      {"window update past 2^32 - 1 on a new stream",
       {{{FrameType::kWindowUpdate, kFlagSyn, 2, 0xFFFFFFFF}, 0}},
       kProtocolError},
      {"window updates that together pass 2^32 - 1",
       {{{FrameType::kWindowUpdate, kFlagSyn, 2, 0}, 0},
        {{FrameType::kWindowUpdate, 0, 2, 0xFFFFFFFF - Config::kInitialWindow}, 0},
        {{FrameType::kWindowUpdate, 0, 2, 1}, 0}},
       kProtocolError},
      {"our parity", {{{FrameType::kWindowUpdate, kFlagSyn, 3, 0}, 0}}, kProtocolError},
      {"duplicate syn",
       {{{FrameType::kWindowUpdate, kFlagSyn, 2, 0}, 0},
        {{FrameType::kWindowUpdate, kFlagSyn, 2, 0}, 0}},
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

// A connection whose bytes were read (and decrypted) before the session closed, as a secure
// channel's buffer holds them: the first Read waits until the test lets it go, then the
// buffered bytes are served even after Close; only then do reads fail.
class BufferedBytes final : public ByteStream {
 public:
  explicit BufferedBytes(core::ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  void Release() {
    core::MutexLock lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  core::Result<size_t> Read(std::span<uint8_t> buf) override {
    core::MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return released_ && (!bytes_.empty() || closed_); });
    if (bytes_.empty()) return core::Fail(ClosedError());
    const size_t n = std::min(buf.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buf.begin());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(n));
    return n;
  }
  core::Status Write(core::ByteView) override {
    core::MutexLock lock(mu_);
    if (closed_) return core::Fail(ClosedError());
    return {};
  }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {
    core::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  core::Mutex mu_;
  std::condition_variable cv_;
  core::Bytes bytes_ GUARDED_BY(mu_);
  bool released_ GUARDED_BY(mu_) = false, closed_ = false;
};

// Waits until every session is gone, for at most ten seconds.
bool AllFreed(const std::vector<std::weak_ptr<Session>>& sessions) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (std::all_of(sessions.begin(), sessions.end(), [](auto& w) { return w.expired(); })) {
      return true;
    }
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(YamuxSessionTest, AStreamOpenedByFramesBufferedAtCloseDoesNotKeepTheSession) {
  core::Bytes frames;
  for (const FrameHeader& h : {FrameHeader{FrameType::kWindowUpdate, kFlagSyn, 2, 0},
                               FrameHeader{FrameType::kData, kFlagSyn, 4, 3}}) {
    const auto header = EncodeHeader(h);
    frames.insert(frames.end(), header.begin(), header.end());
  }
  frames.insert(frames.end(), {1, 2, 3});
  auto bytes = std::make_shared<BufferedBytes>(frames);
  std::weak_ptr<Session> weak;
  {
    auto session = Session::Start(std::make_unique<PlainSecureConn>(bytes), true, Config{});
    weak = session;
    session->Close();
    EXPECT_EQ(session->NumStreams(), 0u);
  }
  bytes->Release();
  EXPECT_TRUE(AllFreed({weak}));
}

TEST(YamuxSessionTest, ClosingWhileTheRemoteOpensStreamsFreesTheSessionAndItsSocket) {
  // Each round the remote sends a burst of SYNs in one Noise frame, and the session is closed
  // once it has taken the first: the rest are still in the Noise connection's buffer.
  core::Bytes syns;
  for (uint32_t id = 1; id < 2 * 4000; id += 2) {
    const auto header = EncodeHeader({FrameType::kWindowUpdate, kFlagSyn, id, 0});
    syns.insert(syns.end(), header.begin(), header.end());
  }
  Config config;
  config.accept_backlog = 10000;
  std::vector<std::weak_ptr<Session>> sessions;
  auto round = [&] {
    auto pair = testing::NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(),
                                               PrivateKey::GenerateEd25519(), nullptr);
    ASSERT_TRUE(pair.dialer.has_value()) << pair.dialer.error().Text();
    ASSERT_TRUE(pair.listener.has_value()) << pair.listener.error().Text();
    pair.tcp.reset();
    std::unique_ptr<SecureConn> remote = std::move(*pair.dialer);
    auto session = Session::Start(std::move(*pair.listener), false, config);
    sessions.push_back(session);
    ASSERT_TRUE(remote->Write(syns).has_value());
    for (int i = 0; i < 100000 && session->NumStreams() == 0; ++i) std::this_thread::yield();
    session->Close();
    remote->Close();
  };
  round();  // the first round's one-time allocations (the random source) are not leaks
  EXPECT_TRUE(AllFreed(sessions));
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) round();
  EXPECT_TRUE(AllFreed(sessions));
  EXPECT_EQ(OpenDescriptors(), before);
}

// A secure connection whose bytes the test feeds: a read serves what has been fed (waiting
// while nothing has), never past the first `slow_after` bytes in one read, and after `delay`
// once they were served; the bytes fed and not yet served are the input pending.
class FedConn final : public SecureConn {
 public:
  FedConn(size_t slow_after, std::chrono::milliseconds delay)
      : slow_after_(slow_after), delay_(delay) {}
  void Feed(core::ByteView bytes) {
    core::MutexLock lock(mu_);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    cv_.notify_all();
  }
  core::Result<size_t> Read(std::span<uint8_t> buf) override {
    core::MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return !bytes_.empty() || closed_; });
    if (closed_) return core::Fail(ClosedError());
    if (served_ >= slow_after_) {
      lock.Unlock();
      std::this_thread::sleep_for(delay_);
      lock.Lock();
    }
    size_t n = std::min(buf.size(), bytes_.size());
    if (served_ < slow_after_) n = std::min(n, slow_after_ - served_);
    std::copy_n(bytes_.begin(), n, buf.begin());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(n));
    served_ += n;
    return n;
  }
  bool InputPending() override {
    core::MutexLock lock(mu_);
    return !bytes_.empty();
  }
  core::Status Write(core::ByteView) override { return {}; }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {
    core::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::string LocalAddr() const override { return "/ip4/127.0.0.1/tcp/1"; }
  std::string RemoteAddr() const override { return "/ip4/127.0.0.1/tcp/2"; }
  const PeerId& LocalPeer() const override { return id_; }
  const PeerId& RemotePeer() const override { return id_; }
  const PublicKey& RemotePublicKey() const override { return key_; }

 private:
  const size_t slow_after_;
  const std::chrono::milliseconds delay_;
  core::Mutex mu_;
  std::condition_variable cv_;
  std::deque<uint8_t> bytes_ GUARDED_BY(mu_);
  size_t served_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  PublicKey key_ = PrivateKey::GenerateEd25519().Public();
  PeerId id_ = PeerId::FromPublicKey(key_);
};

TEST(YamuxSessionTest, AReaderIsWokenOnceForTwoFramesAlreadyHereAndAtOnceWhenNoMoreIs) {
  // A stream's reader waits with room for all; the frames after the first are fed along with
  // it, the connection's reads slow from the second frame on. While the second frame is here,
  // the reader is woken once it is given too, and takes both in one read; a frame followed by
  // nothing here, or by a frame whose rest does not come, is the reader's at once.
  constexpr size_t kFrame = 100 * 1024;
  struct Case {
    const char* name;
    int frames_fed;       // data frames fed with the first
    bool second_cut;      // the second frame's last byte never comes
    size_t first_read;    // what the reader's first read returns
  };
  const Case cases[] = {
      {"two frames here", 2, false, 2 * kFrame},
      {"one frame alone", 1, false, kFrame},
      {"a second frame cut short", 2, true, kFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Bytes open;
    const auto syn = EncodeHeader({FrameType::kWindowUpdate, kFlagSyn, 1, 0});
    open.insert(open.end(), syn.begin(), syn.end());
    core::Bytes data;
    for (int f = 0; f < c.frames_fed; ++f) {
      const auto h = EncodeHeader({FrameType::kData, 0, 1, static_cast<uint32_t>(kFrame)});
      data.insert(data.end(), h.begin(), h.end());
      data.insert(data.end(), kFrame, static_cast<uint8_t>(f + 1));
    }
    if (c.second_cut) data.pop_back();
    auto conn = std::make_unique<FedConn>(open.size() + kHeaderSize + kFrame,
                                          std::chrono::milliseconds(300));
    FedConn& fed = *conn;
    auto session = Session::Start(std::move(conn), false, Config{});
    fed.Feed(open);
    auto st = session->AcceptStream();
    ASSERT_TRUE(st.has_value());
    core::Bytes got(4 * kFrame);
    std::optional<core::Result<size_t>> n;
    const auto start = Clock::now();
    std::thread reader([&] { n = (*st)->Read(got); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fed.Feed(data);
    reader.join();
    ASSERT_TRUE(n.has_value() && n->has_value());
    EXPECT_EQ(**n, c.first_read);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[**n - 1], c.first_read > kFrame ? 2 : 1);
    session->Close();
  }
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
