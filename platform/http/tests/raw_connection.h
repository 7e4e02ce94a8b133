// A plain TCP client for server tests that need bytes no HTTP client sends: partial header
// blocks, stalls, pipelined requests, several requests on one known connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::http::testing {

class RawConnection {
 public:
  explicit RawConnection(int port);  // connects to 127.0.0.1:port (aborts on failure)
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Send(std::string_view bytes);
  // Ends the sending side (the server reads the end of the request); replies still arrive.
  void CloseWrite();
  // One reply: head and Content-Length body (the head alone when `head_only`, as for HEAD);
  // nothing when the connection closes first or `wait` passes.
  std::optional<std::string> ReadReply(std::chrono::milliseconds wait = std::chrono::seconds(5),
                                       bool head_only = false);
  // Everything the peer sends until it closes the connection (nothing when `wait` passes
  // first).
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // True when the peer closes the connection within `wait` (any bytes before are dropped).
  bool ClosedWithin(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace zelk::http::testing
