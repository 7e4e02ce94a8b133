// One reply on a fresh yamux stream over a long link: the time from opening the stream to the
// reply's last byte, as the fake gateway reads a shard from a miner behind a NAT over the
// circuit connection it already holds (a stream per read, the connection kept).
//
// Two yamux sessions run over an in-memory link of `--delay-ms` each way and `--mbit` Mbit/s
// each direction (no loss: the window's cost alone, not TCP's). Each read opens a stream,
// sends a small request, and the other side answers `--reply-kib` KiB and closes. The
// reference is the same pair of sessions whose streams grant only the protocol's initial
// 256 KiB window when opened (Config::open_window = kInitialWindow); ours uses the default.
// The two take turns read by read; the last lines give each one's median and their ratio
// (ours over the reference's: below 1 is faster), beside the least the link allows (two
// one-way delays for the request and the reply's first byte, the reply's bytes at the rate).
//
//   yamux_reply_bench [--delay-ms D] [--mbit M] [--reply-kib K] [--reads N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/option_number.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/byte_stream.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tests/plain_secure_conn.h"
#include "platform/libp2p/yamux/session.h"
#include "platform/libp2p/yamux/stream.h"

namespace {

using namespace zelk;
using namespace zelk::libp2p;
using Clock = std::chrono::steady_clock;

struct Options {
  uint64_t delay_ms = 63;
  uint64_t mbit = 97;
  uint64_t reply_kib = 700;
  uint64_t reads = 20;
};

// One direction of the link: bytes written leave at the link's rate and arrive its delay later.
class Direction {
 public:
  Direction(std::chrono::nanoseconds delay, double bytes_per_ns) : delay_(delay), rate_(bytes_per_ns) {}

  void Put(core::ByteView data) {
    core::MutexLock lock(mu_);
    const Clock::time_point now = Clock::now();
    wire_free_ = std::max(wire_free_, now) +
                 std::chrono::nanoseconds(static_cast<int64_t>(data.size() / rate_));
    frames_.push_back({wire_free_ + delay_, core::Bytes(data.begin(), data.end()), 0});
    arrived_.notify_all();
  }
  // Blocks until bytes have arrived; 0 once closed and drained.
  size_t Take(std::span<uint8_t> buf) {
    core::MutexLock lock(mu_);
    for (;;) {
      if (!frames_.empty() && Clock::now() >= frames_.front().at) break;
      if (frames_.empty() && closed_) return 0;
      if (frames_.empty()) {
        arrived_.wait(lock.native());
      } else {
        arrived_.wait_until(lock.native(), frames_.front().at);
      }
    }
    Frame& f = frames_.front();
    const size_t n = std::min(buf.size(), f.bytes.size() - f.read);
    std::copy_n(f.bytes.begin() + static_cast<std::ptrdiff_t>(f.read), n, buf.begin());
    f.read += n;
    if (f.read == f.bytes.size()) frames_.pop_front();
    return n;
  }
  void Close() {
    core::MutexLock lock(mu_);
    closed_ = true;
    arrived_.notify_all();
  }

 private:
  struct Frame {
    Clock::time_point at;
    core::Bytes bytes;
    size_t read;
  };
  const std::chrono::nanoseconds delay_;
  const double rate_;
  core::Mutex mu_;
  std::condition_variable arrived_;
  std::deque<Frame> frames_ GUARDED_BY(mu_);
  Clock::time_point wire_free_ GUARDED_BY(mu_){};
  bool closed_ GUARDED_BY(mu_) = false;
};

class LinkEnd final : public ByteStream {
 public:
  LinkEnd(std::shared_ptr<Direction> in, std::shared_ptr<Direction> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  core::Result<size_t> Read(std::span<uint8_t> buf) override { return in_->Take(buf); }
  core::Status Write(core::ByteView data) override {
    out_->Put(data);
    return {};
  }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {
    out_->Close();
    in_->Close();
  }

 private:
  std::shared_ptr<Direction> in_, out_;
};

// A reader and a server over one link, the server answering every stream.
struct Pair {
  Pair(const Options& o, yamux::Config config) {
    const auto delay = std::chrono::milliseconds(o.delay_ms);
    const double rate = static_cast<double>(o.mbit) * 1e6 / 8 / 1e9;
    auto a = std::make_shared<Direction>(delay, rate), b = std::make_shared<Direction>(delay, rate);
    reader = yamux::Session::Start(
        std::make_unique<testing::PlainSecureConn>(std::make_shared<LinkEnd>(a, b)), true, config);
    server = yamux::Session::Start(
        std::make_unique<testing::PlainSecureConn>(std::make_shared<LinkEnd>(b, a)), false, config);
    const size_t reply = o.reply_kib * 1024;
    serving = std::thread([this, reply] {
      const core::Bytes answer(reply, 0x5c);
      for (;;) {
        auto s = server->AcceptStream();
        if (!s) return;
        uint8_t request[16];
        if (!ReadFull(**s, std::span<uint8_t>(request))) continue;
        (void)(*s)->Write(answer);
        (*s)->Close();
      }
    });
  }
  ~Pair() {
    reader->Close();
    server->Close();
    serving.join();
  }
  // Seconds from opening a stream to the reply's last byte; negative when the read failed.
  double Read() {
    const auto start = Clock::now();
    auto s = reader->OpenStream();
    if (!s) return -1;
    const uint8_t request[16] = {};
    if (!(*s)->Write(core::ByteView(request, sizeof request))) return -1;
    uint8_t buf[65536];
    for (;;) {
      auto n = (*s)->Read(buf);
      if (!n) return -1;
      if (*n == 0) break;
    }
    (*s)->Close();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  std::shared_ptr<yamux::Session> reader, server;
  std::thread serving;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool Parse(int argc, char** argv, Options& o) {
  const bench::NumberOption options[] = {{"--delay-ms", &o.delay_ms},
                                         {"--mbit", &o.mbit},
                                         {"--reply-kib", &o.reply_kib},
                                         {"--reads", &o.reads}};
  return bench::ParseNumberOptions("yamux_reply_bench", argc, argv, options, 100000);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) return 2;
  yamux::Config reference;
  reference.open_window = yamux::Config::kInitialWindow;
  Pair ref(o, reference), ours(o, yamux::Config{});
  std::vector<double> ref_s, ours_s;
  for (uint64_t i = 0; i < o.reads; ++i) {
    const double r = ref.Read(), u = ours.Read();
    if (r < 0 || u < 0) {
      std::fprintf(stderr, "yamux_reply_bench: a read failed\n");
      return 1;
    }
    ref_s.push_back(r);
    ours_s.push_back(u);
    std::printf("read %3llu: reference %.3f s, ours %.3f s\n",
                static_cast<unsigned long long>(i + 1), r, u);
  }
  const double least = 2.0 * static_cast<double>(o.delay_ms) / 1000 +
                       static_cast<double>(o.reply_kib) * 1024 * 8 / (static_cast<double>(o.mbit) * 1e6);
  const double mr = Median(ref_s), mu = Median(ours_s);
  std::printf("reply %llu KiB over %llu ms each way at %llu Mbit/s, %llu reads each\n",
              static_cast<unsigned long long>(o.reply_kib),
              static_cast<unsigned long long>(o.delay_ms), static_cast<unsigned long long>(o.mbit),
              static_cast<unsigned long long>(o.reads));
  std::printf("median: reference %.3f s, ours %.3f s, the link's least %.3f s\n", mr, mu, least);
  std::printf("ratio (ours / reference): %.2f\n", mu / mr);
  return 0;
}
