/*
 * The constructor binds and listens before it starts the accepting thread, so once it returns
 * Url() is usable and a client can connect. That thread takes one connection at a time through
 * Serve, closes it, then stores the outcome under mu_ and wakes a test blocked in ClientHungUp().
 * The destructor needs its order: the shutdown ends a blocked accept, the join waits for a reply
 * in progress, and only then is the descriptor closed.
 */
#include "platform/http/tests/endless_body_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include "platform/core/mutex.h"

namespace zelk::http::testing {
namespace {

// Reads the request's head and its Content-Length body; false when the peer went away.
bool ReadRequest(int fd) {
  std::string got;
  char buf[16384];
  size_t head_end = std::string::npos;
  while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  std::string lower = got.substr(0, head_end);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  size_t want = 0;
  // The leading "\r\n" ties the match to the start of a header line, so "x-content-length:" is not
  // taken for it. The 17 skipped below is the length of this whole search string.
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    want = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }
  // Body bytes may have arrived with the head: 120 bytes received with head_end at 100 leave 120 -
  // 100 - 4 = 16 of them.
  size_t have = got.size() - head_end - 4;
  while (have < want) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a client that hung up would raise SIGPIPE and end the test
    // process instead of returning an error.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

EndlessBodyServer::EndlessBodyServer(int status, char filler, size_t burst,
                                     std::chrono::seconds patience)
    : status_(status), filler_(filler), burst_(burst), patience_(patience) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(listen_fd_, 16);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

EndlessBodyServer::~EndlessBodyServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
}

std::string EndlessBodyServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool EndlessBodyServer::ClientHungUp() {
  core::MutexLock lock(mu_);
  // The outcome is not cleared between replies, so once one has ended this returns at once with
  // the latest.
  cv_.wait_for(lock.native(), std::chrono::minutes(2), [this]() REQUIRES(mu_) { return hung_up_.has_value(); });
  return hung_up_.value_or(false);
}

void EndlessBodyServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    const bool hung_up = Serve(fd);
    ::close(fd);
    core::MutexLock lock(mu_);
    hung_up_ = hung_up;
    cv_.notify_all();
  }
}

bool EndlessBodyServer::Serve(int fd) const {
  // A client that leaves before its request is complete counts as false, as no reply had begun.
  if (!ReadRequest(fd)) return false;
  const std::string head = "HTTP/1.1 " + std::to_string(status_) +
                           " X\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  const std::string chunk(64 << 10, filler_);
  bool sent = SendAll(fd, head.data(), head.size());
  for (size_t done = 0; sent && done < burst_;) {
    // The last piece is cut to fit: a burst of 100000 goes out as 65536 and then 34464 bytes.
    const size_t n = std::min(chunk.size(), burst_ - done);
    sent = SendAll(fd, chunk.data(), n);
    done += n;
  }
  // A send that failed already saw the client go; otherwise wait for its end of the stream.
  if (!sent) return true;
  pollfd p{fd, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + patience_;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A timeout or an interrupted poll goes back to the deadline check, which alone decides that
    // patience has run out.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    // Further bytes from the client are dropped; end of stream or an error is the hang-up.
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

}  // namespace zelk::http::testing
