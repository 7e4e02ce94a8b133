// The "/noise" secure channel over TCP: the byte stream suite, both peers' identities for
// both key types, the expected peer check and a forged payload signature.
#include "platform/libp2p/noise/noise_transport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/libp2p/crypto/tests/openssl_keys.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/noise/handshake_payload.h"
#include "platform/libp2p/noise/handshake_state.h"
#include "platform/libp2p/noise/noise_conn.h"
#include "platform/libp2p/noise/receive_pipeline.h"
#include "platform/libp2p/noise/seal_share.h"
#include "platform/libp2p/noise/send_pipeline.h"
#include "platform/libp2p/noise/tests/noise_over_tcp.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tcp/tcp_transport.h"
#include "platform/libp2p/tests/byte_stream_suite.h"
#include "platform/libp2p/tests/thread_count.h"

namespace zelk::libp2p::noise {
namespace {

PrivateKey Secp256k1Key() {
  return PrivateKey::Secp256k1FromSecret(
             core::HexDecode("53dadf1d5a164d6b4acdb15e24aa4c5b1d3461bdbd42abedb0a4404d56ced8fb")
                 .value())
      .value();
}

using testing::NoiseHandshakeOverTcp;

testing::StreamPair MakeNoisePair() {
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  if (!s.dialer || !s.listener) return {};
  return {std::shared_ptr<ByteStream>(std::move(*s.dialer)),
          std::shared_ptr<ByteStream>(std::move(*s.listener)), s.tcp};
}

// Bytes past ReceivePipeline::kStartAfter from `from` to `to`, read in full, so that `to`
// reads ahead on its thread from then on; false when they did not arrive intact.
bool MoveBulk(ByteStream& from, ByteStream& to, uint8_t fill) {
  const core::Bytes sent(ReceivePipeline::kStartAfter + 300000, fill);
  core::Bytes got(sent.size());
  std::thread reader([&] { EXPECT_TRUE(ReadFull(to, got).has_value()); });
  const bool wrote = from.Write(sent).has_value();
  reader.join();
  return wrote && got == sent;
}

// A pair whose both sides read ahead on their threads, for the suite to run against.
testing::StreamPair MakeReadingAheadNoisePair() {
  testing::StreamPair p = MakeNoisePair();
  if (p.a == nullptr || !MoveBulk(*p.a, *p.b, 1) || !MoveBulk(*p.b, *p.a, 2)) return {};
  return p;
}

using testing::ByteStreamConformance;
INSTANTIATE_TEST_SUITE_P(Noise, ByteStreamConformance, ::testing::Values(MakeNoisePair));
INSTANTIATE_TEST_SUITE_P(NoiseReadingAhead, ByteStreamConformance,
                         ::testing::Values(MakeReadingAheadNoisePair));

TEST(NoiseTransportTest, BothSidesLearnTheOthersIdentity) {
  struct Case {
    const char* name;
    PrivateKey dialer, listener;
  };
  const Case table[] = {
      {"ed25519", PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519()},
      {"secp256k1 dialer", Secp256k1Key(), PrivateKey::GenerateEd25519()},
      {"secp256k1 listener", PrivateKey::GenerateEd25519(), Secp256k1Key()},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const PeerId listener_id = PeerId::FromPublicKey(c.listener.Public());
    auto s = NoiseHandshakeOverTcp(c.dialer, c.listener, &listener_id);
    ASSERT_TRUE(s.dialer.has_value()) << s.dialer.error().Text();
    ASSERT_TRUE(s.listener.has_value()) << s.listener.error().Text();
    EXPECT_EQ((*s.dialer)->RemotePeer(), listener_id);
    EXPECT_EQ((*s.dialer)->RemotePublicKey(), c.listener.Public());
    EXPECT_EQ((*s.listener)->RemotePeer(), PeerId::FromPublicKey(c.dialer.Public()));
    EXPECT_EQ((*s.listener)->LocalPeer(), listener_id);
  }
}

TEST(NoiseTransportTest, ReadsAfterCloseFailWhileDecryptedBytesAreStillBuffered) {
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  ASSERT_TRUE(s.dialer && s.listener);
  ASSERT_TRUE((*s.dialer)->Write(core::Bytes(100, 7)).has_value());
  uint8_t buf[10];
  ASSERT_EQ((*s.listener)->Read(buf).value_or(0), sizeof buf);
  (*s.listener)->Close();
  auto after = (*s.listener)->Read(buf);
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().Is(kClosed)) << after.error().Text();
}

TEST(NoiseTransportTest, WritesOfManyFramesArriveWholeAndInOrder) {
  // Writes of several frames go out while their later frames are still being sealed; mixed
  // with one-frame writes, every byte must still arrive once and in order.
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  ASSERT_TRUE(s.dialer && s.listener);
  core::Bytes sent;
  auto pattern = [&](size_t n) {
    core::Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>((sent.size() + (&x - b.data())) * 131 % 251);
    sent.insert(sent.end(), b.begin(), b.end());
    return b;
  };
  const core::Bytes big = pattern(1 << 20), small = pattern(10), frame_and_a_bit = pattern(65600);
  const core::Bytes part_a = pattern(70000), part_b = pattern(3), part_c = pattern(200000);
  std::thread writer([&] {
    SecureConn& w = **s.dialer;
    EXPECT_TRUE(w.Write(big).has_value());
    EXPECT_TRUE(w.Write(small).has_value());
    EXPECT_TRUE(w.Write(frame_and_a_bit).has_value());
    const core::ByteView parts[] = {part_a, part_b, part_c};
    EXPECT_TRUE(w.WriteV(parts).has_value());
  });
  core::Bytes got(sent.size());
  auto read = ReadFull(**s.listener, got);
  writer.join();
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_TRUE(got == sent);
}

TEST(NoiseTransportTest, CloseEndsALargeWriteToAPeerThatDoesNotReadAndItsThread) {
  const size_t before = testing::BaselineThreadCount();
  {
    auto s = NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(),
                                   nullptr);
    ASSERT_TRUE(s.dialer && s.listener);
    SecureConn& w = **s.dialer;
    std::optional<core::Status> result;
    std::thread writer([&] { result = w.Write(core::Bytes(64 << 20, 1)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w.Close();
    writer.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    auto again = w.Write(core::Bytes(200000, 1));
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().Is(kClosed)) << again.error().Text();
  }
  EXPECT_EQ(testing::SettledThreadCount(before), before);
}

TEST(NoiseTransportTest, WritesReturnedBeforeACloseStillArriveWhole) {
  // A write returns once its frames are handed to the send thread; closing right after must
  // still let them out while the remote reads.
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  ASSERT_TRUE(s.dialer && s.listener);
  core::Bytes sent(3 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 % 253);
  core::Bytes got;
  std::thread reader([&] {
    core::Bytes buf(100000);
    for (;;) {
      auto n = (*s.listener)->Read(buf);
      if (!n || *n == 0) return;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
    }
  });
  for (size_t at = 0; at < sent.size(); at += 256 * 1024) {
    ASSERT_TRUE((*s.dialer)->Write(core::ByteView(sent).subspan(at, 256 * 1024)).has_value());
  }
  (*s.dialer)->Close();
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(NoiseTransportTest, AWriteThatFailsOnTheSendThreadFailsTheNextWriteAndEndsReading) {
  // The remote never reads: once the kernel buffers are full, a batch's write passes its
  // deadline on the send thread. A later write answers with that error, and the connection
  // is closed, so a reader waiting for the remote's answer ends at once too.
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  ASSERT_TRUE(s.dialer && s.listener);
  SecureConn& w = **s.dialer;
  const core::Bytes chunk(256 * 1024, 5);
  core::Status st;
  w.SetWriteDeadline(After(std::chrono::milliseconds(300)));
  for (int i = 0; i < 2000 && st; ++i) st = w.Write(chunk);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kDeadlineExceeded)) << st.error().Text();
  auto again = w.Write(chunk);
  ASSERT_FALSE(again.has_value());
  w.SetReadDeadline(After(std::chrono::seconds(10)));
  const auto start = Clock::now();
  uint8_t byte;
  auto read = w.Read(std::span<uint8_t>(&byte, 1));
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().Is(kDeadlineExceeded)) << read.error().Text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(NoiseTransportTest, ABulkTransferReadsAheadOnAThreadThatEndsWhenIdle) {
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  ASSERT_TRUE(s.dialer && s.listener);
  const size_t before = testing::BaselineThreadCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Frames of every size, and reads of every size, across the start of the read-ahead and
    // its blocks: every byte arrives once and in order.
    core::Bytes sent;
    std::vector<size_t> writes;
    for (size_t n = 1; sent.size() < 3 * ReceivePipeline::kStartAfter; n = n * 7 % 300007 + 1) {
      writes.push_back(n);
      for (size_t i = 0; i < n; ++i)
        sent.push_back(static_cast<uint8_t>((sent.size() * 131) % 251));
    }
    core::Bytes got(sent.size());
    std::thread reader([&] {
      size_t at = 0;
      for (size_t n = 3; at < got.size(); n = n * 5 % 200003 + 1) {
        auto r =
            (*s.listener)->Read(std::span<uint8_t>(got).subspan(at, std::min(n, got.size() - at)));
        if (!r || *r == 0) break;
        at += *r;
      }
      EXPECT_EQ(at, got.size());
    });
    size_t at = 0;
    for (size_t n : writes) {
      ASSERT_TRUE((*s.dialer)->Write(core::ByteView(sent).subspan(at, n)).has_value());
      at += n;
    }
    reader.join();
    EXPECT_TRUE(got == sent);
    // The dialer's send thread and the listener's read-ahead thread, both gone once idle;
    // the next bytes are read without a thread of their own.
    EXPECT_EQ(testing::SettledThreadCount(before + 2), before + 2);
    std::this_thread::sleep_for(ReceivePipeline::kIdleEnd + std::chrono::milliseconds(300));
    EXPECT_EQ(testing::SettledThreadCount(before), before);
    ASSERT_TRUE((*s.dialer)->Write(core::Bytes(10, 9)).has_value());
    uint8_t small[10];
    ASSERT_TRUE(ReadFull(**s.listener, small).has_value());
    EXPECT_EQ(small[9], 9);
    EXPECT_EQ(testing::SettledThreadCount(before), before);
  }
}

TEST(NoiseTransportTest, AReadAheadEndsAtTheRemoteEndAndAtCloseWithoutItsThread) {
  const size_t before = testing::BaselineThreadCount();
  for (bool remote_end : {true, false}) {
    SCOPED_TRACE(remote_end);
    auto s = NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(),
                                   nullptr);
    ASSERT_TRUE(s.dialer && s.listener);
    ASSERT_TRUE(MoveBulk(**s.dialer, **s.listener, 5));
    uint8_t buf[16];
    if (remote_end) {
      ASSERT_TRUE((*s.dialer)->Write(core::Bytes(7, 3)).has_value());
      (*s.dialer)->Close();
      ASSERT_TRUE(ReadFull(**s.listener, std::span<uint8_t>(buf, 7)).has_value());
      EXPECT_EQ((*s.listener)->Read(buf).value_or(1), 0u);
      EXPECT_EQ((*s.listener)->Read(buf).value_or(1), 0u);  // the end stays
    } else {
      std::optional<core::Result<size_t>> blocked;
      std::thread reader([&] { blocked = (*s.listener)->Read(buf); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (*s.listener)->Close();
      reader.join();
      ASSERT_TRUE(blocked.has_value());
      ASSERT_FALSE(blocked->has_value());
      EXPECT_TRUE(blocked->error().Is(kClosed)) << blocked->error().Text();
    }
    (*s.dialer)->Close();
    (*s.listener)->Close();
  }
  EXPECT_EQ(testing::SettledThreadCount(before), before);
}

TEST(NoiseTransportTest, AnIdleConnectionKeepsNoSendThread) {
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  ASSERT_TRUE(s.dialer && s.listener);
  const size_t before = testing::BaselineThreadCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const core::Bytes sent(300000, static_cast<uint8_t>(round + 1));
    core::Bytes got(sent.size());
    std::thread reader([&] { EXPECT_TRUE(ReadFull(**s.listener, got).has_value()); });
    ASSERT_TRUE((*s.dialer)->Write(sent).has_value());
    reader.join();
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(testing::SettledThreadCount(before + 1), before + 1);  // the send thread
    std::this_thread::sleep_for(SendPipeline::kIdleEnd + std::chrono::milliseconds(300));
    EXPECT_EQ(testing::SettledThreadCount(before), before);
  }
}

// A link that takes its time: each write waits `delay` before its bytes arrive, or, with no
// delay, blocks until the stream is closed (a remote that never reads).
class SlowLink final : public ByteStream {
 public:
  explicit SlowLink(std::optional<std::chrono::milliseconds> delay) : delay_(delay) {}
  core::Result<size_t> Read(std::span<uint8_t>) override { return size_t{0}; }
  core::Status Write(core::ByteView data) override {
    std::unique_lock lock(mu_);
    ++started_;
    started_cv_.notify_all();
    if (delay_) {
      lock.unlock();
      std::this_thread::sleep_for(*delay_);
      lock.lock();
    } else {
      closed_cv_.wait(lock, [&] { return closed_; });
    }
    if (closed_) return core::Fail(ClosedError());
    got_.insert(got_.end(), data.begin(), data.end());
    ++writes_;
    return {};
  }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    closed_cv_.notify_all();
  }
  core::Bytes Received() {
    std::lock_guard lock(mu_);
    return got_;
  }
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // Waits up to five seconds until `n` writes have begun.
  bool WaitStarted(int n) {
    std::unique_lock lock(mu_);
    return started_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ >= n; });
  }

 private:
  const std::optional<std::chrono::milliseconds> delay_;
  std::mutex mu_;
  std::condition_variable closed_cv_, started_cv_;
  int started_ = 0;
  bool closed_ = false;
  core::Bytes got_;
  int writes_ = 0;
};

// A raw connection over a link of the test's (the remote reads nothing back).
class LinkConn final : public RawConn {
 public:
  explicit LinkConn(ByteStream& link) : link_(link) {}
  core::Result<size_t> Read(std::span<uint8_t> buf) override { return link_.Read(buf); }
  core::Status Write(core::ByteView data) override { return link_.Write(data); }
  void SetReadDeadline(Deadline d) override { link_.SetReadDeadline(d); }
  void SetWriteDeadline(Deadline d) override { link_.SetWriteDeadline(d); }
  void Close() override { link_.Close(); }
  std::string LocalAddr() const override { return "/ip4/127.0.0.1/tcp/1"; }
  std::string RemoteAddr() const override { return "/ip4/127.0.0.1/tcp/2"; }

 private:
  ByteStream& link_;
};

// A Noise connection over `link` with a test key each way.
std::unique_ptr<NoiseConn> NoiseOver(ByteStream& link) {
  CipherKey key;
  key.fill(6);
  CipherState send, receive;
  send.InitializeKey(key);
  receive.InitializeKey(key);
  const PublicKey remote = PrivateKey::GenerateEd25519().Public();
  return std::make_unique<NoiseConn>(std::make_unique<LinkConn>(link), std::move(send),
                                     std::move(receive), PeerId::FromPublicKey(remote),
                                     PeerId::FromPublicKey(remote), remote);
}

// The times the calling thread has given up its processor to wait.
long OwnWaits() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return r.ru_nvcsw;
}

TEST(NoiseTransportTest, AWriterOutOfBatchBuffersIsWokenOnceForHalfOfThem) {
  // Over a link slower than the sealing, each write a batch: past the first kBatches the
  // writer waits for buffers, and is woken once half of them are written rather than for each
  // one, then fills them in a row. Every frame still arrives.
  SlowLink link(std::chrono::milliseconds(15));
  auto conn = NoiseOver(link);
  const int writes = 24;
  const core::Bytes batch(kBatchFrames * kMaxPlaintext, 3);
  const long before = OwnWaits();
  for (int i = 0; i < writes; ++i) ASSERT_TRUE(conn->Write(batch).has_value());
  const long waits = OwnWaits() - before;
  const int waited_for = writes - static_cast<int>(kBatches);
  EXPECT_LE(waits, waited_for / static_cast<int>(kBatches / 2) + 2);
  conn->Close();
  EXPECT_EQ(link.Received().size(), writes * kBatchFrames * (kMaxFrameSize + 2));
}

// The plaintext of the frames on `wire`, opened with NoiseOver's key; false in `ok` at the first
// frame that does not open.
core::Bytes OpenAll(const core::Bytes& wire, bool& ok) {
  CipherKey key;
  key.fill(6);
  CipherState open;
  open.InitializeKey(key);
  core::Bytes plain;
  ok = true;
  for (size_t at = 0; at + 2 <= wire.size() && ok;) {
    const size_t length = (size_t{wire[at]} << 8) | wire[at + 1];
    ok = at + 2 + length <= wire.size() &&
         open.DecryptWithAd({}, core::ByteView(wire).subspan(at + 2, length), plain).has_value();
    at += 2 + length;
  }
  return plain;
}

TEST(NoiseTransportTest, BatchesQueuedWhileOneIsWrittenGoOutTogetherInOneWrite) {
  // The first batch's write takes a while; the three handed meanwhile lie next to each other
  // and go out in one write. Then writes of all sizes, growing the room and going round it
  // again and again while earlier ones are still being written: every frame opens in order.
  SlowLink link(std::chrono::milliseconds(100));
  auto conn = NoiseOver(link);
  core::Bytes sent;
  auto write = [&](size_t size) {
    core::Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((sent.size() + i) * 13);
    sent.insert(sent.end(), data.begin(), data.end());
    return conn->Write(data).has_value();
  };
  // The rest are handed once the first one's write has begun, however late the send thread
  // took it up.
  ASSERT_TRUE(write(kBatchFrames * kMaxPlaintext));
  ASSERT_TRUE(link.WaitStarted(1));
  for (size_t i = 1; i < kBatches; ++i) ASSERT_TRUE(write(kBatchFrames * kMaxPlaintext));
  conn->Close();
  EXPECT_EQ(link.Writes(), 2);
  bool ok = false;
  EXPECT_TRUE(OpenAll(link.Received(), ok) == sent);
  EXPECT_TRUE(ok);

  SlowLink quick(std::chrono::milliseconds(2));
  auto again = NoiseOver(quick);
  conn = std::move(again);
  sent.clear();
  for (size_t size : {100, 3 * 65519 + 7, 70000, 5 * 65519, 1, 12 * 65519 + 5, 200000, 65519,
                      9 * 65519, 33, 400000, 5 * 65519 - 1}) {
    ASSERT_TRUE(write(size));
  }
  conn->Close();
  EXPECT_TRUE(OpenAll(quick.Received(), ok) == sent);
  EXPECT_TRUE(ok);
}

TEST(SendPipelineTest, DrainLetsEveryRegionOutOverASlowLink) {
  // Each write takes longer than a quick remote would, yet what was handed before the close
  // arrives whole and in order.
  SlowLink link(std::chrono::milliseconds(250));
  SendPipeline pipe(link);
  std::vector<core::Bytes> regions;
  core::Bytes sent;
  for (uint8_t i = 1; i <= 3; ++i) {
    regions.emplace_back(1000 + i, i);
    sent.insert(sent.end(), regions.back().begin(), regions.back().end());
  }
  for (const core::Bytes& r : regions) pipe.Hand(r);
  pipe.Drain();
  EXPECT_TRUE(pipe.Idle());
  EXPECT_TRUE(pipe.Failure().has_value());
  link.Close();
  pipe.Stop();
  EXPECT_TRUE(link.Received() == sent);
}

TEST(SendPipelineTest, RegionsHandedWhollyOrPartlyUnsealedGoOutSealedWithTheirNoncesInOrder) {
  // Sealed regions, wholly unsealed ones and ones with some frames left unsealed, in turn, as
  // a writer hands them: on the wire every frame opens with the next nonce, in the order
  // handed (a frame sealed twice, or not at all, would not).
  CipherKey key;
  key.fill(4);
  CipherState seal, open;
  seal.InitializeKey(key);
  open.InitializeKey(key);
  SlowLink link(std::chrono::milliseconds(0));
  SendPipeline pipe(link);
  pipe.SetSealer(seal.Clone());
  core::Bytes plain;
  std::vector<core::Bytes> regions(7);
  std::vector<uint64_t> tickets;
  for (size_t r = 0; r < regions.size(); ++r) {
    // 0: sealed; 1: every frame unsealed; 2: the frames at odd places unsealed.
    const size_t kind = r % 3;
    const uint64_t first = seal.NextNonce();
    SendPipeline::FrameSet unsealed = 0;
    for (size_t f = 0; f < r + 1; ++f) {
      core::Bytes text(1000 * (r + 1) + f, static_cast<uint8_t>(16 * r + f));
      plain.insert(plain.end(), text.begin(), text.end());
      const size_t length = text.size() + kTagSize;
      core::Bytes frame{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
      if (kind == 1 || (kind == 2 && f % 2 == 1)) {
        unsealed |= SendPipeline::FrameSet{1} << f;
        ASSERT_TRUE(seal.Skip().has_value());
        frame.insert(frame.end(), text.begin(), text.end());
        frame.resize(2 + length);
      } else {
        ASSERT_TRUE(seal.EncryptWithAd({}, text, frame).has_value());
      }
      regions[r].insert(regions[r].end(), frame.begin(), frame.end());
    }
    tickets.push_back(kind == 0   ? pipe.Hand(regions[r])
                      : kind == 1 ? pipe.HandToSeal(regions[r], first)
                                  : pipe.HandToSeal(regions[r], first, unsealed));
  }
  ASSERT_TRUE(pipe.WaitWritten(tickets.back()).has_value());
  const core::Bytes wire = link.Received();
  core::Bytes got;
  for (size_t at = 0; at < wire.size();) {
    const size_t length = (size_t{wire[at]} << 8) | wire[at + 1];
    ASSERT_TRUE(open.DecryptWithAd({}, core::ByteView(wire).subspan(at + 2, length), got)
                    .has_value())
        << "frame at " << at;
    at += 2 + length;
  }
  EXPECT_TRUE(got == plain);
  link.Close();
  pipe.Stop();
}

TEST(SealShareTest, LeavesOneByteInItsShareInWholeFramesOfAnySize) {
  // Largest frames, the five frames of a yamux data frame of 256 KiB (four largest and its
  // last 16 bytes), and frames of sizes all over the range: the bytes left stay one in four
  // of all, to within one frame, and of largest frames every fourth is left.
  struct Case {
    const char* name;
    std::function<size_t(size_t)> size;  // of the i-th frame
  };
  const Case cases[] = {
      {"largest", [](size_t) { return kMaxPlaintext; }},
      {"yamux", [](size_t i) { return i % 5 == 4 ? size_t{16} : kMaxPlaintext; }},
      {"mixed", [](size_t i) { return 1 + (i * 7919) % kMaxPlaintext; }},
  };
  for (const Case& c : cases) {
    SealShare share(4);
    size_t all = 0, left = 0;
    std::vector<size_t> left_largest;
    for (size_t i = 0, largest = 0; i < 1000; ++i) {
      const size_t n = c.size(i);
      const bool leave = share.LeaveNext(n);
      all += n;
      if (leave) left += n;
      if (n == kMaxPlaintext) {
        if (leave) left_largest.push_back(largest);
        ++largest;
      }
      EXPECT_LE(4 * left, all + 3 * kMaxPlaintext) << c.name << " frame " << i;
      EXPECT_GE(4 * left + 4 * kMaxPlaintext, all) << c.name << " frame " << i;
    }
    EXPECT_GT(left, 0u) << c.name;
    if (std::string(c.name) != "mixed") {
      ASSERT_FALSE(left_largest.empty()) << c.name;
      for (size_t k = 0; k < left_largest.size(); ++k) {
        EXPECT_EQ(left_largest[k], 4 * k + 3) << c.name;
      }
    }
  }
}

TEST(SendPipelineTest, DrainGivesUpOnARemoteThatNeverReadsOnceItsLimitHasPassed) {
  SlowLink link(std::nullopt);
  SendPipeline pipe(link);
  const core::Bytes region(1000, 7);
  const uint64_t ticket = pipe.Hand(region);
  const auto start = Clock::now();
  pipe.Drain(std::chrono::milliseconds(300));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_FALSE(pipe.Idle());
  link.Close();
  pipe.Stop();
  EXPECT_FALSE(pipe.WaitWritten(ticket).has_value());
  EXPECT_TRUE(link.Received().empty());
}

// An endless run of largest frames, each read filling what it is given; counts the reads.
class EndlessFrames final : public ByteStream {
 public:
  core::Result<size_t> Read(std::span<uint8_t> buf) override {
    for (uint8_t& b : buf) b = at_++ % (kMaxFrameSize + 2) < 2 ? 0xff : 0;
    reads_.fetch_add(1);
    return buf.size();
  }
  core::Status Write(core::ByteView) override { return {}; }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {}
  int Reads() const { return reads_.load(); }

 private:
  size_t at_ = 0;
  std::atomic<int> reads_{0};
};

// Waits up to five seconds for `done`.
bool Eventually(const std::function<bool()>& done) {
  for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(ReceivePipelineTest, AThreadOutOfBlocksReadsAgainOnceHalfOfThemAreFree) {
  // Woken for every block given back, the reading thread would take turns with the reader one
  // block at a time; it waits for half of them instead and then reads those in a row.
  EndlessFrames in;
  ReceivePipeline pipe(in);
  ASSERT_TRUE(pipe.Start({}, CipherState()));
  const int blocks = static_cast<int>(ReceivePipeline::kBlocks);
  const int again = static_cast<int>(ReceivePipeline::kRoomAgain);
  ASSERT_GE(again, 2);
  ASSERT_TRUE(Eventually([&] { return in.Reads() == blocks; }));
  // Each Take gives back the block taken before it.
  for (int i = 0; i < again; ++i) {
    auto block = pipe.Take();
    ASSERT_TRUE(block.has_value() && block->has_value());
    EXPECT_EQ((*block)->frames.size(), ReceivePipeline::kBlockSize);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(in.Reads(), blocks);  // again - 1 blocks free
  ASSERT_TRUE(pipe.Take().has_value());
  EXPECT_TRUE(Eventually([&] { return in.Reads() == blocks + again; }));
  pipe.Stop();
}

// Largest frames sealed with a test key, served in order, each read filling what it is given
// up to the end (or up to `max_read` bytes); records a close.
class SealedFrames final : public ByteStream {
 public:
  // `frames` frames of kMaxPlaintext bytes, frame i holding bytes (i * 7 + j) % 251; the
  // frame `forged`, if any, has one ciphertext bit flipped.
  SealedFrames(size_t frames, std::optional<size_t> forged,
               size_t max_read = std::numeric_limits<size_t>::max())
      : max_read_(max_read) {
    CipherState seal;
    seal.InitializeKey(Key());
    for (size_t i = 0; i < frames; ++i) {
      core::Bytes text(kMaxPlaintext);
      for (size_t j = 0; j < text.size(); ++j) text[j] = static_cast<uint8_t>((i * 7 + j) % 251);
      plain_.insert(plain_.end(), text.begin(), text.end());
      core::Bytes frame{static_cast<uint8_t>(kMaxFrameSize >> 8),
                        static_cast<uint8_t>(kMaxFrameSize & 0xff)};
      EXPECT_TRUE(seal.EncryptWithAd({}, text, frame).has_value());
      if (forged == i) frame[100] ^= 1;
      wire_.insert(wire_.end(), frame.begin(), frame.end());
    }
  }
  static CipherKey Key() {
    CipherKey k;
    k.fill(9);
    return k;
  }
  core::Result<size_t> Read(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    if (closed_) return core::Fail(ClosedError());
    const size_t n = std::min({buf.size(), wire_.size() - at_, max_read_});
    std::memcpy(buf.data(), wire_.data() + at_, n);
    at_ += n;
    ++reads_;
    return n;
  }
  core::Status Write(core::ByteView) override { return {}; }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  const core::Bytes& Plain() const { return plain_; }

 private:
  const size_t max_read_;
  core::Bytes wire_, plain_;
  std::mutex mu_;
  size_t at_ = 0;
  int reads_ = 0;
  bool closed_ = false;
};

// What a consumer makes of a pipeline's blocks: each frame's plaintext, decrypted with its own
// state unless the thread opened it; stops at the first error (its text in `error`).
core::Bytes TakeAll(ReceivePipeline& pipe, CipherState& mine, size_t& opened_frames,
                    std::string& error) {
  core::Bytes out;
  for (;;) {
    auto block = pipe.Take();
    if (!block) {
      error = block.error().Text();
      return out;
    }
    if (!*block || (*block)->frames.empty()) return out;
    const core::ByteView frames = (*block)->frames;
    for (size_t at = 0; at < frames.size();) {
      const size_t size = (size_t{frames[at]} << 8) | frames[at + 1];
      const size_t text = size - kTagSize;
      const size_t start = out.size();
      out.insert(out.end(), frames.begin() + static_cast<ptrdiff_t>(at + 2),
                 frames.begin() + static_cast<ptrdiff_t>(at + 2 + text));
      if (at < (*block)->opened) {
        EXPECT_TRUE(mine.Skip().has_value());
        ++opened_frames;
      } else if (auto st = mine.DecryptTo(out.data() + start, text, &frames[at + 2 + text],
                                          out.data() + start);
                 !st) {
        error = st.error().Text();
        return out;
      }
      at += 2 + size;
    }
  }
}

TEST(ReceivePipelineTest, BlocksReadWhileTheConsumerIsBehindAreOpenedByTheThread) {
  // The consumer takes nothing until the thread has filled every block: the first blocks
  // found fewer than kOpenBehind before them and are left to it, the later ones are opened by
  // the thread while it has opened no more than its share (two in five) of what it read, a
  // block at a time.
  // Together they give every frame's plaintext, and the consumer's state ends at the right
  // nonce.
  const size_t frames = 4 * ReceivePipeline::kBlocks + 3;
  SealedFrames in(frames, std::nullopt);
  CipherState mine;
  mine.InitializeKey(SealedFrames::Key());
  ReceivePipeline pipe(in);
  ASSERT_TRUE(pipe.Start({}, mine.Clone()));
  ASSERT_TRUE(Eventually([&] { return in.Reads() >= static_cast<int>(ReceivePipeline::kBlocks); }));
  size_t opened = 0;
  std::string error;
  const core::Bytes got = TakeAll(pipe, mine, opened, error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(got == in.Plain());
  EXPECT_GE(opened, 8u);
  constexpr ReceivePipeline::Share kShare = ReceivePipeline::kOpenShare;
  EXPECT_LE(opened, frames * kShare.bytes / kShare.of + 4);
  // The next frame of the direction decrypts with the consumer's state.
  CipherState seal;
  seal.InitializeKey(SealedFrames::Key());
  core::Bytes sealed;
  for (size_t i = 0; i <= frames; ++i) {
    sealed.clear();
    ASSERT_TRUE(seal.EncryptWithAd({}, core::Bytes(5, 1), sealed).has_value());
  }
  core::Bytes plain;
  EXPECT_TRUE(mine.DecryptWithAd({}, sealed, plain).has_value());
  pipe.Stop();
}

TEST(ReceivePipelineTest, FramesReadWholeAreHandedWhereTheyWereRead) {
  // Reads of one and a half frames each: after every read the frames read whole are handed
  // over where they lie, and the thread reads on into the same block, so that each piece
  // follows the one before it in memory until a frame that may not end in its block moves to
  // the next one (at most once for every three frames: a block holds four).
  const size_t frames = 40;
  SealedFrames in(frames, std::nullopt, 3 * (kMaxFrameSize + 2) / 2);
  CipherState mine;
  mine.InitializeKey(SealedFrames::Key());
  ReceivePipeline pipe(in);
  ASSERT_TRUE(pipe.Start({}, CipherState()));
  core::Bytes got;
  size_t pieces = 0, moved = 0;
  const uint8_t* expected = nullptr;
  for (;;) {
    auto piece = pipe.Take();
    ASSERT_TRUE(piece.has_value()) << piece.error().Text();
    if (!*piece || (*piece)->frames.empty()) break;
    const core::ByteView bytes = (*piece)->frames;
    if (bytes.data() != expected) ++moved;
    expected = bytes.data() + bytes.size();
    ++pieces;
    for (size_t at = 0; at < bytes.size();) {
      const size_t size = (size_t{bytes[at]} << 8) | bytes[at + 1];
      ASSERT_TRUE(mine.DecryptWithAd({}, bytes.subspan(at + 2, size), got).has_value());
      at += 2 + size;
    }
  }
  EXPECT_TRUE(got == in.Plain());
  EXPECT_GE(pieces, frames / 2);
  EXPECT_LE(moved, frames / 3 + 1);
  pipe.Stop();
}

TEST(ReceivePipelineTest, AFrameTheThreadCannotAuthenticateEndsItAfterTheFramesBeforeIt) {
  // The first kOpenBehind blocks are left to the consumer; the thread opens the later ones,
  // the second frame of the next being forged: the consumer gets the frames before it, then
  // the failure, and the connection is closed.
  const size_t forged = 4 * ReceivePipeline::kOpenBehind + 1;
  SealedFrames in(4 * ReceivePipeline::kBlocks, forged);
  CipherState mine;
  mine.InitializeKey(SealedFrames::Key());
  ReceivePipeline pipe(in);
  ASSERT_TRUE(pipe.Start({}, mine.Clone()));
  ASSERT_TRUE(Eventually([&] { return in.Closed(); }));
  size_t opened = 0;
  std::string error;
  const core::Bytes got = TakeAll(pipe, mine, opened, error);
  EXPECT_EQ(error, "noise: message authentication failed");
  EXPECT_EQ(opened, 1u);
  EXPECT_TRUE(got == core::Bytes(in.Plain().begin(),
                                 in.Plain().begin() + static_cast<ptrdiff_t>(forged * kMaxPlaintext)));
  pipe.Stop();
}

TEST(NoiseTransportTest, AnotherPeerThanExpectedIsRefused) {
  const PrivateKey listener = PrivateKey::GenerateEd25519();
  const PeerId someone_else = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  auto s = NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), listener, &someone_else);
  ASSERT_FALSE(s.dialer.has_value());
  EXPECT_EQ(s.dialer.error().Text(), "peer id mismatch: expected " + someone_else.ToString() +
                                         ", but remote key matches " +
                                         PeerId::FromPublicKey(listener.Public()).ToString());
  // The listener never saw the dialer's identity: its handshake failed too.
  EXPECT_FALSE(s.listener.has_value());
}

TEST(NoiseTransportTest, PayloadSignatureMustCoverTheStaticKey) {
  const PrivateKey key = PrivateKey::GenerateEd25519();
  const X25519KeyPair s = X25519KeyPair::Generate();
  const X25519KeyPair other = X25519KeyPair::Generate();
  const core::Bytes payload = EncodeHandshakePayload(key, s.public_key);
  auto ok = VerifyHandshakePayload(payload, s.public_key);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, key.Public());
  struct Case {
    const char* name;
    core::Bytes payload;
    std::string text;
  };
  const Case table[] = {
      {"signature of another static key", payload, "noise: static key signature invalid"},
      {"not a record", core::Bytes{0x0a, 0x05, 1}, "noise: handshake payload: unexpected EOF"},
      {"unsupported key", core::Bytes{0x0a, 0x04, 0x08, 0x05, 0x12, 0x00},
       "noise: identity key: unsupported key type 5"},
      {"ecdsa key not DER", core::Bytes{0x0a, 0x04, 0x08, 0x03, 0x12, 0x00},
       "noise: identity key: failed to parse PKIX public key"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = VerifyHandshakePayload(c.payload, other.public_key);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

// A remote peer with an RSA or ECDSA identity, played by the test: the responder's side of
// the handshake by hand, its payload signed with OpenSSL.
class PkixPeerTest : public ::testing::TestWithParam<const char*> {
 protected:
  static testing::Pkey KeyOf(std::string_view name) {
    return name == "rsa" ? testing::GenerateRsa(2048) : testing::GenerateEc("P-256");
  }
};

core::Bytes Field(uint8_t tag, core::ByteView value) {
  core::Bytes out = testing::RecordOf(0, value);  // 08 00 12 <len> <value>
  out.erase(out.begin(), out.begin() + 2);
  out[0] = tag;
  return out;
}

TEST_P(PkixPeerTest, HandshakeProvesTheRemoteIdentityAndItsHashedPeerId) {
  const std::string_view name = GetParam();
  const KeyType type = name == "rsa" ? KeyType::kRsa : KeyType::kEcdsa;
  const testing::Pkey identity = KeyOf(name);
  ASSERT_NE(identity, nullptr);
  const core::Bytes record =
      testing::RecordOf(static_cast<uint8_t>(type), testing::SpkiOf(identity));
  // Records longer than 42 bytes name their peer by the sha2-256 multihash.
  ASSERT_GT(record.size(), PeerId::kMaxInlineKeyLength);
  core::Bytes multihash = {0x12, 0x20};
  const auto digest = core::Sha256(record);
  multihash.insert(multihash.end(), digest.begin(), digest.end());
  const PeerId remote_id = PeerId::FromBytes(multihash).value();
  EXPECT_TRUE(remote_id.ToString().starts_with("Qm"));

  auto l = tcp::TcpListener::Listen("/ip4/127.0.0.1/tcp/0");
  ASSERT_TRUE(l.has_value());
  const PrivateKey ours = PrivateKey::GenerateEd25519();
  core::Result<PublicKey> seen_by_remote = core::Fail("not run");
  std::string echoed;
  std::thread remote([&] {
    auto raw = (*l)->Accept();
    if (!raw) return;
    (*raw)->SetDeadline(After(std::chrono::seconds(10)));
    const X25519KeyPair s = X25519KeyPair::Generate();
    HandshakeState hs(false, {}, s);
    core::Bytes signed_bytes(kStaticKeySignaturePrefix.begin(), kStaticKeySignaturePrefix.end());
    signed_bytes.insert(signed_bytes.end(), s.public_key.begin(), s.public_key.end());
    core::Bytes payload = Field(0x0a, record);
    const core::Bytes sig = Field(0x12, testing::SignSha256(identity, signed_bytes));
    payload.insert(payload.end(), sig.begin(), sig.end());
    auto frame = [&](core::ByteView m) {
      core::Bytes f{static_cast<uint8_t>(m.size() >> 8), static_cast<uint8_t>(m.size())};
      f.insert(f.end(), m.begin(), m.end());
      return (*raw)->Write(f);
    };
    auto read = [&]() -> core::Result<core::Bytes> {
      uint8_t h[2];
      RETURN_IF_ERROR(ReadFull(**raw, h));
      core::Bytes m((size_t{h[0]} << 8) | h[1]);
      RETURN_IF_ERROR(ReadFull(**raw, m));
      return m;
    };
    auto m1 = read();
    if (!m1 || !hs.ReadMessage(*m1)) return;
    auto m2 = hs.WriteMessage(payload);
    if (!m2 || !frame(*m2)) return;
    auto m3 = read();
    if (!m3) return;
    auto their_payload = hs.ReadMessage(*m3);
    if (!their_payload) return;
    seen_by_remote = VerifyHandshakePayload(*their_payload, *hs.RemoteStatic());
    if (!seen_by_remote) return;
    auto [send, receive] = hs.Split();
    NoiseConn conn(std::move(*raw), std::move(send), std::move(receive), remote_id,
                   PeerId::FromPublicKey(*seen_by_remote), *seen_by_remote);
    core::Bytes got(5);
    if (ReadFull(conn, got) && conn.Write(got)) echoed = core::AsText(got);
  });
  auto raw = tcp::Dial((*l)->Addr(), After(std::chrono::seconds(5)));
  if (!raw) {
    (*l)->Close();
    remote.join();
    FAIL() << raw.error().Text();
  }
  NoiseTransport transport(ours);
  auto secure = transport.SecureOutbound(std::move(*raw), &remote_id);
  core::Bytes back(5);
  if (secure) {
    EXPECT_TRUE((*secure)->Write(core::ToBytes("hello")).has_value());
    EXPECT_TRUE(ReadFull(**secure, back).has_value());
  } else {
    (*l)->Close();  // a failed handshake closed our end: the remote's reads end too
  }
  remote.join();
  ASSERT_TRUE(secure.has_value()) << secure.error().Text();
  EXPECT_EQ((*secure)->RemotePeer(), remote_id);
  EXPECT_EQ((*secure)->RemotePublicKey().type(), type);
  EXPECT_EQ((*secure)->RemotePublicKey().Record(), record);
  ASSERT_TRUE(seen_by_remote.has_value()) << seen_by_remote.error().Text();
  EXPECT_EQ(*seen_by_remote, ours.Public());
  EXPECT_EQ(echoed, "hello");
  EXPECT_EQ(core::AsText(back), "hello");
}

TEST_P(PkixPeerTest, APayloadSignedByAnotherKeyIsRefused) {
  const testing::Pkey identity = KeyOf(GetParam()), forger = KeyOf(GetParam());
  const KeyType type = std::string_view(GetParam()) == "rsa" ? KeyType::kRsa : KeyType::kEcdsa;
  const X25519KeyPair s = X25519KeyPair::Generate();
  core::Bytes signed_bytes(kStaticKeySignaturePrefix.begin(), kStaticKeySignaturePrefix.end());
  signed_bytes.insert(signed_bytes.end(), s.public_key.begin(), s.public_key.end());
  core::Bytes payload =
      Field(0x0a, testing::RecordOf(static_cast<uint8_t>(type), testing::SpkiOf(identity)));
  const core::Bytes good = Field(0x12, testing::SignSha256(identity, signed_bytes));
  const core::Bytes forged = Field(0x12, testing::SignSha256(forger, signed_bytes));
  core::Bytes with_good = payload, with_forged = payload;
  with_good.insert(with_good.end(), good.begin(), good.end());
  with_forged.insert(with_forged.end(), forged.begin(), forged.end());
  EXPECT_TRUE(VerifyHandshakePayload(with_good, s.public_key).has_value());
  auto got = VerifyHandshakePayload(with_forged, s.public_key);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "noise: static key signature invalid");
}

INSTANTIATE_TEST_SUITE_P(RemoteKeys, PkixPeerTest, ::testing::Values("rsa", "ecdsa"));

}  // namespace
}  // namespace zelk::libp2p::noise
