/*
 * Checks how a remote address becomes an uploader identity: the port and IPv6 brackets go, "ip:"
 * is put before the host, and an empty host gives an empty identity.
 */
#include "cmd/zelk-miner/intake/uploader_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

TEST(UploaderIdentityTest, HostOfTheRemoteAddress) {
  struct Case {
    std::string addr, want;
  } cases[] = {
      {"203.0.113.7:5000", "ip:203.0.113.7"},
      {"[2001:db8::1]:443", "ip:2001:db8::1"},
      {"unix-socket", "ip:unix-socket"},
      {"::1", "ip:::1"},
      {"", ""},
      {":80", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(UploaderIdentity(c.addr), c.want);
  }
}

}  // namespace
}  // namespace zelk::miner
