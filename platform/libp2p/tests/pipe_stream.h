// An in-memory byte stream pair for protocol tests that need no socket: what one end writes
// the other reads; Close ends the writer's direction for the peer and fails local calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>

#include "platform/core/mutex.h"
#include "platform/libp2p/byte_stream.h"
#include "platform/libp2p/errors.h"

namespace zelk::libp2p::testing {

class PipeStream final : public ByteStream {
 public:
  struct Buffer {
    core::Mutex mu;
    std::condition_variable cv;
    std::deque<uint8_t> bytes GUARDED_BY(mu);
    bool closed GUARDED_BY(mu) = false;
  };

  PipeStream(std::shared_ptr<Buffer> in, std::shared_ptr<Buffer> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  static std::pair<std::shared_ptr<PipeStream>, std::shared_ptr<PipeStream>> Pair() {
    auto x = std::make_shared<Buffer>(), y = std::make_shared<Buffer>();
    return {std::make_shared<PipeStream>(x, y), std::make_shared<PipeStream>(y, x)};
  }

  core::Result<size_t> Read(std::span<uint8_t> buf) override {
    core::MutexLock lock(in_->mu);
    for (;;) {
      if (local_closed_) return core::Fail(ClosedError());
      if (!in_->bytes.empty()) break;
      if (in_->closed) return size_t{0};
      if (deadline_) {
        if (in_->cv.wait_until(lock.native(), *deadline_) == std::cv_status::timeout &&
            in_->bytes.empty() && !in_->closed && !local_closed_) {
          return core::Fail(DeadlineError());
        }
      } else {
        in_->cv.wait(lock.native());
      }
    }
    size_t n = 0;
    while (n < buf.size() && !in_->bytes.empty()) {
      buf[n++] = in_->bytes.front();
      in_->bytes.pop_front();
    }
    return n;
  }
  core::Status Write(core::ByteView data) override {
    core::MutexLock lock(out_->mu);
    if (local_closed_ || out_->closed) return core::Fail(ClosedError());
    out_->bytes.insert(out_->bytes.end(), data.begin(), data.end());
    out_->cv.notify_all();
    return {};
  }
  void SetReadDeadline(Deadline d) override {
    core::MutexLock lock(in_->mu);
    deadline_ = d;
  }
  void SetWriteDeadline(Deadline) override {}
  void Close() override {
    {
      core::MutexLock lock(out_->mu);
      out_->closed = true;
      out_->cv.notify_all();
    }
    core::MutexLock lock(in_->mu);
    local_closed_ = true;
    in_->cv.notify_all();
  }

 private:
  std::shared_ptr<Buffer> in_, out_;
  Deadline deadline_ GUARDED_BY(in_->mu);
  // Set under in_->mu (so a waiting Read sees it), read by Write under out_->mu.
  std::atomic<bool> local_closed_{false};
};

}  // namespace zelk::libp2p::testing
