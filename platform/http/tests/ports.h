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

// A port for a program this test starts that must be told the port it listens on before it
// starts (the miner's -addr and the -endpoint it registers), free on 127.0.0.1 and, where the
// machine has it, on [::1]. The port lies outside the range the system hands out for port 0 and
// for outgoing connections, so no listener or connection of any program gets it by chance, and
// it stays reserved against every other process that asks here for the rest of this process's
// life (a lock on a file named after it, under the temporary folder's "zelk-test-ports", which
// the system releases when the process ends), so a child started, killed and started again on
// it finds it free each time. Aborts when no port can be had. A server inside the test listens
// on port 0 instead.
uint16_t PortForAChild();

}  // namespace zelk::http::testing
