/*
 * One thread accepts connections and gives each its own worker, which loops in Serve: read a whole
 * request, hand it to the script, send what it returns. Scripts can therefore run at the same time
 * on different connections and must guard what they share. The open descriptors and the workers
 * are kept under mu_ so that the destructor can wake workers blocked on a socket. It joins the
 * acceptor first, so that no new worker can appear while it shuts down and joins the rest.
 */
#include "platform/http/tests/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zelk::http::testing {
namespace {

int ListenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Content-Length of a request head, 0 when absent.
size_t ContentLength(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

LoopbackServer::LoopbackServer(Script script, std::string greeting)
    : script_(std::move(script)), greeting_(std::move(greeting)) {
  listen_fd_ = ListenLoopback(&port_);
  ::listen(listen_fd_, 64);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // The flag stops the loop after a connection accepted just before the shutdown; the shutdown
  // itself ends an accept that is waiting.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    core::MutexLock lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they are joined without mu_: each worker takes it at the
    // end of Serve, and joining under the lock would deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string LoopbackServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string LoopbackServer::Reply(int status, std::string_view body, std::string_view headers) {
  // Status 200 with body "ok" and no extra headers gives "HTTP/1.1 200 X\r\nContent-Length:
  // 2\r\n\r\nok".
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

void LoopbackServer::AcceptLoop() {
  while (!stopping_) {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    ++connections_;
    core::MutexLock lock(mu_);
    // Listed before its worker starts, so the erase at the end of Serve finds it.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LoopbackServer::Serve(int fd) {
  std::string buf;
  char chunk[16384];
  if (!greeting_.empty() &&
      ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL) != ssize_t(greeting_.size())) {
    goto done;
  }
  for (;;) {
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) goto done;
      buf.append(chunk, static_cast<size_t>(n));
    }
    // With the blank line found at 50 and a Content-Length of 10, the request is 50 + 4 + 10 = 64
    // bytes.
    size_t total = head_end + 4 + ContentLength(buf.substr(0, head_end + 2));
    while (buf.size() < total) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) goto done;
      buf.append(chunk, static_cast<size_t>(n));
    }
    std::string request = buf.substr(0, total);
    // Bytes past this request belong to the next one on the connection and stay for the next pass.
    buf.erase(0, total);
    std::string reply = script_(request);
    if (reply.empty()) break;
    for (size_t off = 0; off < reply.size();) {
      ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) goto done;
      off += static_cast<size_t>(n);
    }
  }
done:
  ::shutdown(fd, SHUT_RDWR);
  core::MutexLock lock(mu_);
  // The descriptor is closed by its own thread only, after the destructor can no longer
  // shut it down.
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace zelk::http::testing
