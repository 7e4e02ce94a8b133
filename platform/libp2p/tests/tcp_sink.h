// A TCP listener on 127.0.0.1 for tests of what a dialler does against peers that misbehave:
// it counts the connections made to it and either closes each at once (every dial of its
// address fails in the handshake and counts once) or holds each open without a word (a peer
// that never answers).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "platform/core/mutex.h"

namespace zelk::libp2p::testing {

class TcpSink {
 public:
  enum class Mode { kClose, kHold };

  explicit TcpSink(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
          ::listen(fd_, 512) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~TcpSink() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  TcpSink(const TcpSink&) = delete;
  TcpSink& operator=(const TcpSink&) = delete;

  bool ok() const { return ok_; }
  std::string Addr() const { return "/ip4/127.0.0.1/tcp/" + std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (stopping_) {
        ::close(c);
        return;
      }
      ++accepted_;
      if (mode_ == Mode::kClose) {
        ::close(c);
      } else {
        core::MutexLock lock(mu_);
        held_.push_back(c);
      }
    }
  }

  const Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  core::Mutex mu_;
  std::vector<int> held_ GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace zelk::libp2p::testing
