// Pieces of the HTTP service that the upload and batch routes build on: the status capture of
// a reply, the uploader's identity, and the slot pools that bound concurrent requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/response_writer.h"

namespace zelk::miner {

// A reply writer that passes everything on and remembers the first status code written.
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
  http::ResponseWriter& Unwrap() { return inner_; }
  // The status written; 200 when none was.
  int StatusCode() const { return status_ == 0 ? 200 : status_; }

 private:
  http::ResponseWriter& inner_;
  int status_ = 0;
};

// "ip:" and the host part of a remote "host:port" address (brackets of an IPv6 literal
// removed; the whole text when it has no host-and-port form); "" for an empty address.
std::string UploaderIdentity(std::string_view remote_addr);

// A counting semaphore whose acquire never waits.
class SlotPool {
 public:
  explicit SlotPool(int slots) : free_(slots) {}
  bool TryAcquire();
  void Release() { free_.fetch_add(1); }

 private:
  std::atomic<int> free_;
};

}  // namespace zelk::miner
