// TCP: the byte stream suite over loopback, addresses, listening on port 0 (IPv4 and IPv6) and
// dial failures.
#include <gtest/gtest.h>

#include <thread>

#include "platform/libp2p/errors.h"
#include "platform/libp2p/tcp/tcp_transport.h"
#include "platform/libp2p/tests/byte_stream_suite.h"
#include "platform/libp2p/tests/open_descriptors.h"

namespace zelk::libp2p::tcp {
namespace {

// Gives the dialled end as `a`, the accepted end as `b` and the listener as owner. Accept runs on
// its own thread while this one dials. A failure gives an empty pair, which callers can test for.
testing::StreamPair MakeTcpPair() {
  auto listener = TcpListener::Listen("/ip4/127.0.0.1/tcp/0");
  if (!listener) return {};
  std::unique_ptr<RawConn> accepted;
  std::thread t([&] {
    auto c = (*listener)->Accept();
    if (c) accepted = std::move(*c);
  });
  auto dialed = Dial((*listener)->Addr(), After(std::chrono::seconds(5)));
  // The join comes before `accepted` is read, as the other thread writes it.
  t.join();
  if (!dialed || !accepted) return {};
  return {std::shared_ptr<ByteStream>(std::move(*dialed)),
          std::shared_ptr<ByteStream>(std::move(accepted)),
          std::shared_ptr<TcpListener>(std::move(*listener))};
}

using testing::ByteStreamConformance;
// The factory itself is the parameter, not a pair, so each case makes fresh connections.
INSTANTIATE_TEST_SUITE_P(Tcp, ByteStreamConformance, ::testing::Values(MakeTcpPair));

TEST(TcpTest, ListensOnPortZeroForBothFamilies) {
  for (const char* addr : {"/ip4/127.0.0.1/tcp/0", "/ip6/::1/tcp/0"}) {
    SCOPED_TRACE(addr);
    auto l = TcpListener::Listen(addr);
    ASSERT_TRUE(l.has_value()) << l.error().Text();
    const std::string bound = (*l)->Addr();
    // The bound address must show the chosen port in place of 0, while the first ten characters
    // ("/ip4/127.0" or "/ip6/::1/t") stay the same.
    EXPECT_NE(bound, addr);
    EXPECT_EQ(bound.substr(0, 10), std::string(addr).substr(0, 10));
    std::thread t([&] {
      auto c = (*l)->Accept();
      ASSERT_TRUE(c.has_value());
      // The accepted end's local address and the dialler's remote address both name the listener.
      EXPECT_EQ((*c)->LocalAddr(), bound);
    });
    auto d = Dial(bound, After(std::chrono::seconds(5)));
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ((*d)->RemoteAddr(), bound);
    t.join();
  }
}

TEST(TcpTest, CloseWakesAccept) {
  auto l = TcpListener::Listen("/ip4/127.0.0.1/tcp/0");
  ASSERT_TRUE(l.has_value());
  std::thread t([&] {
    // The pause lets Accept reach its poll first. If Close still wins, Accept finds closed_ set
    // and gives the same error.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*l)->Close();
  });
  auto c = (*l)->Accept();
  t.join();
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().Is(kClosed));
}

TEST(TcpTest, CloseReleasesTheDescriptorOnceNoCallUsesIt) {
  // The connection object lives on after Close (as one kept by its owner would); its
  // descriptor must not.
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "a read blocked at the close" : "no call at the close");
    testing::StreamPair p = MakeTcpPair();
    ASSERT_TRUE(p.a && p.b);
    // Taken with both ends and the listener open, so closing `a` must lower it by exactly one. The
    // directory scan's own descriptor is in both counts and cancels out.
    const size_t open = testing::OpenDescriptors();
    std::thread reader;
    if (reading) {
      reader = std::thread([&] {
        uint8_t b;
        auto got = p.a->Read(std::span<uint8_t>(&b, 1));
        EXPECT_FALSE(got.has_value());
      });
      // Gives the reader time to block inside Read, so that Close finds a call in progress.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.a->Close();
    // With a read in progress, the descriptor goes when that call returns, so the count is only
    // settled after the join.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(testing::OpenDescriptors(), open - 1);
    // A write after the close must fail instead of using the released descriptor.
    EXPECT_FALSE(p.a->Write(core::Bytes{1}).has_value());
  }
}

TEST(TcpTest, AddressAndDialErrors) {
  struct Case {
    const char* addr;
    std::string text;
  };
  // Each row parses as a multiaddress but has the wrong shape: a name in place of an IP, UDP in
  // place of TCP, and a third component. They fail before any socket is opened, hence no "dial"
  // prefix in the texts.
  const Case table[] = {
      {"/dns4/example.org/tcp/1", "/dns4/example.org/tcp/1 is not a TCP address"},
      {"/ip4/127.0.0.1/udp/1", "/ip4/127.0.0.1/udp/1 is not a TCP address"},
      {"/ip4/127.0.0.1/tcp/1/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq",
       "/ip4/127.0.0.1/tcp/1/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq is not a "
       "TCP address"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.addr);
    auto d = Dial(c.addr, After(std::chrono::seconds(1)));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Text(), c.text);
  }
  // A port nobody listens on: the listener is closed before the dial.
  std::string closed_addr;
  {
    // Listening on port 0 first finds a port that was free; leaving the scope destroys the
    // listener and closes it.
    auto l = TcpListener::Listen("/ip4/127.0.0.1/tcp/0");
    ASSERT_TRUE(l.has_value());
    closed_addr = (*l)->Addr();
  }
  auto refused = Dial(closed_addr, After(std::chrono::seconds(2)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "dial " + closed_addr + ": Connection refused");
}

}  // namespace
}  // namespace zelk::libp2p::tcp
