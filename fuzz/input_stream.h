// A byte stream for fuzz targets: reads the fuzzer's input to its end, swallows writes.
#pragma once

#include <algorithm>
#include <cstring>

#include "platform/libp2p/byte_stream.h"

namespace zelk::fuzzing {

class InputStream final : public libp2p::ByteStream {
 public:
  explicit InputStream(core::ByteView data) : data_(data) {}
  core::Result<size_t> Read(std::span<uint8_t> buf) override {
    const size_t n = std::min(buf.size(), data_.size() - at_);
    if (n > 0) std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }
  core::Status Write(core::ByteView) override { return {}; }
  void SetReadDeadline(libp2p::Deadline) override {}
  void SetWriteDeadline(libp2p::Deadline) override {}
  void Close() override {}

 private:
  core::ByteView data_;
  size_t at_ = 0;
};

}  // namespace zelk::fuzzing
