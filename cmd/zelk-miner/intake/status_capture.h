// A reply writer that passes everything on and remembers the first status code written: the
// upload and batch routes log and count by it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/http/response_writer.h"

namespace zelk::miner {

class StatusCapture final : public http::ResponseWriter {
 public:
  explicit StatusCapture(http::ResponseWriter& inner) : inner_(inner) {}
  http::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override;
  core::Status Write(std::string_view bytes) override { return inner_.Write(bytes); }
  core::Status SetReadDeadline(std::chrono::steady_clock::time_point deadline) override {
    return inner_.SetReadDeadline(deadline);
  }
  core::Status SendFile(int fd, uint64_t offset, uint64_t length) override {
    WriteHeader(200);
    return inner_.SendFile(fd, offset, length);
  }
  void HoldUntilSent(std::shared_ptr<void> held) override {
    inner_.HoldUntilSent(std::move(held));
  }
  http::ResponseWriter& Unwrap() { return inner_; }
  // The status written; 200 when none was.
  int StatusCode() const { return status_ == 0 ? 200 : status_; }

 private:
  http::ResponseWriter& inner_;
  int status_ = 0;
};

}  // namespace zelk::miner
