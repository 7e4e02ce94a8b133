// A loopback HTTP/1.1 peer whose every reply has a body without end: after the request (head
// and Content-Length body) it writes a head without Content-Length, then `burst` filler bytes,
// and then waits up to `patience` for the client to hang up, sending nothing more, before it
// closes the connection itself. A client that applies a limit below the burst stops reading
// and hangs up at once; one that reads on waits for bytes that never come. What the server
// saw does not depend on socket buffer sizes. Connections are served one at a time on the
// server's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include "platform/core/mutex.h"

namespace zelk::http::testing {

class EndlessBodyServer {
 public:
  EndlessBodyServer(int status, char filler, size_t burst,
                    std::chrono::seconds patience = std::chrono::seconds(20));
  ~EndlessBodyServer();

  // "http://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;
  // Waits (up to a generous two minutes) for the end of a reply: true when its client hung up
  // within the patience after the burst, false when it did not or no reply ended.
  bool ClientHungUp();

 private:
  void AcceptLoop();
  // Sends the head and the burst, then waits for the hang-up.
  bool Serve(int fd) const;

  int status_;
  char filler_;
  size_t burst_;
  std::chrono::seconds patience_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  core::Mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> hung_up_ GUARDED_BY(mu_);  // the last reply's outcome
};

}  // namespace zelk::http::testing
