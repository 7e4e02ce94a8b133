/*
 * A blocking client socket that sends bytes exactly as given and reads under a time limit.
 * ReadReply and ReadToEnd share buffer_, which holds what was received but not yet returned, so
 * bytes read past one reply serve the next call. ClosedWithin neither consults nor fills it: it
 * discards what it receives, so replies still wanted must be read first. Each reading loop fixes
 * its deadline once and polls only for the time left, so a peer that trickles bytes cannot stretch
 * the wait.
 */
#include "platform/http/tests/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zelk::http::testing {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Part of the bytes may already have gone out when this fails.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The peer sees the end of the stream, while its replies can still be read here.
void RawConnection::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

std::optional<std::string> RawConnection::ReadReply(std::chrono::milliseconds wait,
                                                    bool head_only) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    size_t head_end = buffer_.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::string head = buffer_.substr(0, head_end + 2);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      // Without a Content-Length, or with head_only, the reply ends at the blank line; any body
      // bytes stay in buffer_. head_only suits answers to HEAD, which may announce a length but
      // carry no body.
      size_t length = 0;
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos && !head_only) {
        length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
      }
      size_t total = head_end + 4 + length;
      // With the blank line at 40 and a length of 5, total is 49; if 60 bytes are buffered, 11
      // remain for the next call.
      if (buffer_.size() >= total) {
        std::string reply = buffer_.substr(0, total);
        buffer_.erase(0, total);
        return reply;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after the buffer, so a reply already complete is returned even with a zero wait. On
    // a timeout the partial bytes are kept.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<std::string> RawConnection::ReadToEnd(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Hands over everything unread, including leftovers from ReadReply, and empties the buffer. A
    // receive error counts as the end too.
    if (n <= 0) return std::exchange(buffer_, std::string());
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
}

}  // namespace zelk::http::testing
