// The server's ResponseWriter: it holds the reply while the handler runs (a file body as a
// descriptor and a range) and gives it to the connection, head formatted, when the handler
// returns. The connection sends it from its I/O thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/response_writer.h"
#include "platform/http/socket_stream.h"

namespace zelk::http {

// A reply ready to send: the head, the bytes written, then `file_length` bytes of `file_fd`
// from `file_offset` (-1 for no file). The reply owns the descriptor and what its handler held
// until it was sent (ResponseWriter::HoldUntilSent), let go when the reply is.
struct Reply {
  Reply() = default;
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  std::string head;
  std::string body;
  int file_fd = -1;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  std::vector<std::shared_ptr<void>> held;
};

class ReplyWriter final : public ResponseWriter {
 public:
  explicit ReplyWriter(SocketStream& stream) : stream_(stream) {}
  Header& header() override { return written_ ? spare_ : header_; }
  void WriteHeader(int status) override;
  core::Status Write(std::string_view bytes) override;
  core::Status SetReadDeadline(std::chrono::steady_clock::time_point deadline) override;
  core::Status SendFile(int fd, uint64_t offset, uint64_t length) override;
  void HoldUntilSent(std::shared_ptr<void> held) override;

  int Status() const { return status_ == 0 ? 200 : status_; }
  // The reply with its status line and header block; `keep_alive` false adds
  // "Connection: close". A HEAD request's reply carries no body.
  Reply Take(bool head_request, bool keep_alive);

 private:
  SocketStream& stream_;
  Header header_;
  Header spare_;  // what a handler changes after the head is fixed goes nowhere
  int status_ = 0;
  bool written_ = false;
  Reply reply_;
};

// Whether a reply of this status may have a body.
bool BodyAllowed(int status);

}  // namespace zelk::http
