/*
 * Checks how a listen address becomes the one the miner uses and the URL its status is read from.
 * PickListenAddress is driven through a fake probe, so busy ports can be staged without opening
 * sockets; one test then holds a real socket to exercise the default probe. Tests that use the
 * fake set the global of taken ports before each call.
 */
#include "clients/desktop/src/mining/config/listen_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace zelk::desktop::mining {
namespace {

// Shared state behind FakeProbe, which is passed as a plain function and so cannot carry its own
// set.
std::set<uint16_t> g_taken;
bool FakeProbe(uint16_t port) { return !g_taken.contains(port); }

TEST(ListenPortTest, PortFallback) {
  g_taken = {9090};
  auto p = PickListenAddress(":9090", FakeProbe);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->addr, ":9091");
  EXPECT_TRUE(p->changed);

  g_taken = {};
  p = PickListenAddress("127.0.0.1:9090", FakeProbe);
  EXPECT_EQ(p->addr, "127.0.0.1:9090");
  EXPECT_FALSE(p->changed);

  g_taken = {};
  // Takes 51 ports: the configured 9090 and the 50 after it. Freeing 9140 below shows that the
  // search reaches 9090 + 50 and keeps the bracketed host.
  for (uint16_t port = 9090; port <= 9140; ++port) g_taken.insert(port);
  p = PickListenAddress("[::1]:9090", FakeProbe);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(),
            "监听端口 9090 起的 50 个端口都被占用，请在「节点配置」里手动换一个端口");
  g_taken.erase(9140);
  p = PickListenAddress("[::1]:9090", FakeProbe);
  EXPECT_EQ(p->addr, "[::1]:9140");

  for (const char* kept : {"localhost", ":0", ":+", "h:70000"}) {
    SCOPED_TRACE(kept);
    // Port 0 counts as taken here, so ":0" coming back unchanged shows that it does not enter the
    // fallback.
    g_taken = {0};
    auto k = PickListenAddress(kept, FakeProbe);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->addr, kept);
    EXPECT_FALSE(k->changed);
  }
}

TEST(ListenPortTest, RealProbeSeesATakenPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
  // back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t n = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  const uint16_t port = ntohs(a.sin_port);
  EXPECT_FALSE(CanBindAnyAddress(port));
  auto p = PickListenAddress(":" + std::to_string(port));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_TRUE(p->changed);
  EXPECT_NE(p->addr, ":" + std::to_string(port));
  ::close(fd);
}

TEST(ListenPortTest, StatusIsPolledWhereTheMinerListens) {
  struct Case {
    const char* listen;
    std::optional<std::string> url;
  } cases[] = {
      {":9090", "http://127.0.0.1:9090"},
      {"0.0.0.0:9090", "http://127.0.0.1:9090"},
      {"[::1]:9090", "http://[::1]:9090"},
      {"[::]:9090", "http://[::1]:9090"},
      {"127.0.0.2: +9091 ", "http://127.0.0.2:9091"},
      {"miner-1:80", "http://miner-1:80"},
      {"localhost", std::nullopt},
      {":70000", std::nullopt},
      {":", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    EXPECT_EQ(StatusBaseUrl(c.listen), c.url);
  }
}

}  // namespace
}  // namespace zelk::desktop::mining
