#include "platform/http/socket_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace zelk::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connected loopback TCP pair: `reader` non-blocking, as the server's sockets are.
struct Pair {
  int writer = -1, reader = -1;
  Pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    writer = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(writer, reinterpret_cast<sockaddr*>(&addr), len), 0);
    reader = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    EXPECT_EQ(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) | O_NONBLOCK), 0);
  }
  ~Pair() {
    ::close(writer);
    ::close(reader);
  }
  void Send(size_t n, char c) {
    ASSERT_EQ(::send(writer, std::string(n, c).data(), n, 0), static_cast<ssize_t>(n));
  }
};

// A large transfer in uneven pieces, read with a mark of up to 1 MiB (never more than is still to
// come), arrives whole; a mark the sender never reaches ends at the deadline with the bytes that
// did come; and the reads after a waking read wake for a single byte again.
TEST(SocketStreamTest, WakingReadsDeliverEverythingAndLeaveLaterReadsAlone) {
  Pair pair;
  SocketStream stream(pair.reader);
  constexpr size_t kTotal = (size_t{3} << 20) + 77;
  std::string sent(kTotal, '\0');
  for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<char>(i * 131 % 251);
  std::thread writer([&] {
    const size_t pieces[] = {10, 70000, 1 << 20, 333, 65536};
    for (size_t at = 0, i = 0; at < kTotal; ++i) {
      const size_t n = std::min(pieces[i % 5], kTotal - at);
      ASSERT_EQ(::send(pair.writer, sent.data() + at, n, 0), static_cast<ssize_t>(n));
      at += n;
    }
  });
  std::string got;
  std::vector<char> buf(4 << 20);
  boost::system::error_code ec;
  stream.SetReadDeadline(Clock::now() + std::chrono::seconds(30));
  while (got.size() < kTotal && !ec) {
    const size_t left = kTotal - got.size();
    const size_t n = stream.ReadWaking(buf.data(), std::min(buf.size(), left),
                                       std::min<size_t>(left, 1 << 20), ec);
    got.append(buf.data(), n);
  }
  writer.join();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(got == sent);

  // 60 bytes come where 100 are awaited: the read ends by the deadline with what came.
  pair.Send(60, 'a');
  stream.SetReadDeadline(Clock::now() + milliseconds(300));
  size_t n = stream.ReadWaking(buf.data(), buf.size(), 100, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(n, 60u);
  n = stream.ReadWaking(buf.data(), buf.size(), 100, ec);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ec, boost::asio::error::timed_out);

  // A plain read of one byte, with nothing waiting when it starts, returns that byte at once.
  stream.SetReadDeadline(Clock::now() + std::chrono::seconds(20));
  std::thread late([&] { pair.Send(1, 'b'); });
  const auto start = Clock::now();
  n = stream.read_some(boost::asio::buffer(buf.data(), buf.size()), ec);
  late.join();
  EXPECT_FALSE(ec);
  EXPECT_EQ(n, 1u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace zelk::http
