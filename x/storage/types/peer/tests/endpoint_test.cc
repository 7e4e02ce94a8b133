#include "x/storage/types/peer/endpoint.h"

#include <gtest/gtest.h>

namespace zelk::storage {
namespace {

TEST(EndpointUsableTest, Table) {
  struct Case {
    const char* endpoint;
    bool want;
  };
  const Case cases[] = {
      // Public addresses and names.
      {"http://203.0.113.7", true},
      {"http://203.0.113.7:9090", true},
      {"https://203.0.113.7:9090/upload?x=1#top", true},
      {"203.0.113.7:9090", true},
      {"203.0.113.7", true},
      {"  http://203.0.113.7:9090 \n", true},
      {"https://miner.example.com", true},
      {"miner.example.com:8080", true},
      {"http://user:pw@miner.example.com:8080/", true},
      {"239.1.2.3", true},        // multicast beyond the link-local block
      {"172.32.0.1", true},       // just outside 172.16.0.0/12
      {"172.15.255.255", true},   // just below it
      {"100.64.0.1", true},       // shared address space
      {"255.255.255.255", true},  // broadcast
      {"224.0.1.1", true},        // multicast beyond 224.0.0.0/24
      {"http://[2001:db8::1]:8080", true},
      {"[ff05::1]", true},   // site-local multicast
      {"alocalhost", true},  // ten characters, but not ".localhost"
      {"localhost.example.com", true},
      {"01.2.3.4", true},                      // a leading zero: not an IP literal, so a host name
      {"http://[fe80::1%25eth0]:8080", true},  // a zone makes it no IP literal
      // Unusable.
      {"", false},
      {"   ", false},
      {"LOCALHOST:9090", false},
      {"http://LOCALHOST:9090", false},
      {"localhost", false},
      {"node.localhost", false},
      {".localhost", false},
      {"http://a.b.LOCALHOST/", false},
      {"127.0.0.1:9090", false},
      {"http://127.1.2.3", false},
      {"10.1.2.3:9090", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.10", false},
      {"169.254.10.10", false},
      {"0.0.0.0", false},
      {"224.0.0.251", false},
      {"http://[fe80::1]:8080", false},
      {"[fe80::1]:8080", false},
      {"[::1]", false},
      {"[::1]:9090", false},
      {"[::]", false},
      {"[fc00::1]", false},
      {"[fd12:3456::1]:1", false},
      {"[::ffff:192.168.1.1]", false},
      {"[::ffff:192.168.1.1]:1", false},
      {"[::ffff:127.0.0.1]", false},
      {"[ff02::1]", false},
      {"[ff12::1]", false},  // link-local scope with the transient flag
      {"http://user@127.0.0.1:80/path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(EndpointUsable(c.endpoint), c.want);
  }
}

TEST(EndpointHostTest, Table) {
  struct Case {
    const char* endpoint;
    const char* host;
  };
  const Case cases[] = {
      {"", ""},
      {" \t ", ""},
      {"http://User@Miner.Example.COM:8080/x", "miner.example.com"},
      {"203.0.113.7:9090", "203.0.113.7"},
      {"LOCALHOST:9090", "localhost"},
      {"node.localhost", "node.localhost"},
      {"http://[FE80::1]:8080", "fe80::1"},
      {"[::ffff:192.168.1.1]:1", "::ffff:192.168.1.1"},
      {"[::1]", "::1"},
      {"example.com:", "example.com"},
      {"http://203.0.113.7:", "203.0.113.7"},
      {"http://a@b@c.example:1", "c.example"},
      {"http://[[x]]", "x"},
      {"/only/a/path", ""},
      {"http://host%zz", ""},  // a bad escape fails both readings
      // A URL that does not parse is read again after "//", where "http:" is the authority
      // and the rest a path: its host is "http", a host name.
      {"http://203.0.113.7:abc", "http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(EndpointHost(c.endpoint), c.host);
  }
}

}  // namespace
}  // namespace zelk::storage
