#include "platform/http/tests/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace zelk::http::testing {
namespace {

// Listens on 127.0.0.1:port and lets go again, as a child started and killed would.
bool ListensOnce(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok =
      fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST(PortsTest, PortsForChildrenAreDistinctFreeAndOutsideTheSystemsOwnRange) {
  int lo = 32768, hi = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
  std::set<uint16_t> seen;
  for (int i = 0; i < 20; ++i) {
    const uint16_t port = PortForAChild();
    SCOPED_TRACE(port);
    EXPECT_TRUE(seen.insert(port).second);
    EXPECT_TRUE(port < lo || port > hi);
    // Free for the child, and again for the child started after it.
    EXPECT_TRUE(ListensOnce(port));
    EXPECT_TRUE(ListensOnce(port));
  }
}

TEST(PortsTest, AnotherProcessFindsThePortReserved) {
  const uint16_t port = PortForAChild();
  const std::string lock =
      (std::filesystem::temp_directory_path() / "zelk-test-ports" / std::to_string(port)).string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A process of its own opens the reservation afresh, as another test program would.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::_exit(taken ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the reservation of " << port << " was free";
}

}  // namespace
}  // namespace zelk::http::testing
