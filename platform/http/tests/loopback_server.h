// A scripted HTTP/1.1 peer for the client tests: it listens on 127.0.0.1 with port 0, reads each
// request (head and Content-Length body) and writes back the raw bytes its script returns, so
// tests can send replies no well-behaved server would (early close, endless bodies, delays).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "platform/core/mutex.h"

namespace zelk::http::testing {

class LoopbackServer {
 public:
  // Returns the raw reply to one request (head and body as received). An empty reply closes
  // the connection without an answer. The script runs on the connection's own thread.
  using Script = std::function<std::string(const std::string& request)>;

  // `greeting`, when not empty, is written on each connection as soon as it is accepted,
  // before any request is read (a peer that speaks out of turn).
  explicit LoopbackServer(Script script, std::string greeting = "");
  ~LoopbackServer();

  int Port() const { return port_; }
  // "http://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }

  // A reply with this status, body and extra header lines ("Name: value\r\n" each).
  static std::string Reply(int status, std::string_view body, std::string_view headers = "");

 private:
  void AcceptLoop();
  void Serve(int fd);

  Script script_;
  std::string greeting_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  core::Mutex mu_;
  std::vector<int> open_fds_ GUARDED_BY(mu_);
  std::vector<std::thread> workers_ GUARDED_BY(mu_);
};

}  // namespace zelk::http::testing
