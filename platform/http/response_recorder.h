// ResponseRecorder: a ResponseWriter that keeps what a handler wrote, so handlers can be tested
// without a socket (Go's httptest.ResponseRecorder).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/response_writer.h"

namespace zelk::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void WriteHeader(int status) override;
  core::Status Write(std::string_view bytes) override;
  core::Status SetReadDeadline(std::chrono::steady_clock::time_point deadline) override;

  // The status written, 200 when only a body was written, 0 when nothing was.
  int Status() const { return status_; }
  const std::string& Body() const { return body_; }
  const Header& ReplyHeader() const { return header_; }
  const std::optional<std::chrono::steady_clock::time_point>& ReadDeadline() const {
    return deadline_;
  }

 private:
  Header header_;
  int status_ = 0;
  std::string body_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace zelk::http
