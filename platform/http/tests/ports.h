// Loopback ports for tests that cannot simply listen on port 0 and read the port bound: one no
// connection can reach, and one to tell a program the test starts.
#pragma once

#include <cstdint>

namespace zelk::http::testing {

// A TCP port of 127.0.0.1 held bound by this process and never listened on: a connection to it
// is refused for as long as the value lives, and no other program can take the port meanwhile.
class BoundPort {
 public:
  BoundPort();  // aborts when no port can be bound
  ~BoundPort();
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;

  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port of 127.0.0.1 that was free a moment ago (bound, then let go), for a program this test
// starts that must be told the port it listens on before it starts (the miner's -addr and the
// -endpoint it registers). Another program may take the port between this call and that
// program's listen: a server inside the test listens on port 0 instead.
uint16_t PortForAChild();

}  // namespace zelk::http::testing
