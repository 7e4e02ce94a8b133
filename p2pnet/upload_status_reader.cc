/*
 * A thread started by the constructor reads one status byte, then a length-prefixed answer, and
 * publishes the outcome once under mu_. Wait and AfterFailedSend block on cv_ until done_ is set
 * and hand out copies of result_, so either can be called again.
 */
#include "p2pnet/upload_status_reader.h"

#include "platform/libp2p/stream_io.h"
#include "platform/core/mutex.h"

namespace zelk::p2pnet {

UploadStatusReader::UploadStatusReader(libp2p::MuxedStream& s, libp2p::Deadline deadline)
    : s_(s) {
  s_.SetReadDeadline(deadline);
  // Started last, once the read deadline is set and the members Run uses are constructed.
  thread_ = std::thread([this] { Run(); });
}

UploadStatusReader::~UploadStatusReader() {
  bool done;
  {
    core::MutexLock lock(mu_);
    done = done_;
  }
  // The reset makes a pending read fail instead of holding join until the deadline. mu_ is already
  // released here, because Run needs it to publish before it can end.
  if (!done) s_.Reset();
  thread_.join();
}

void UploadStatusReader::Run() {
  core::Result<Reply> got = core::Fail("no upload reply");
  uint8_t status = 0;
  if (auto st = libp2p::ReadFull(s_, std::span<uint8_t>(&status, 1)); !st) {
    got = core::Fail(core::Error::Wrap("read upload status", st.error()));
  } else if (auto answer = libp2p::ReadLengthPrefixed(s_, kMaxUploadAnswer); !answer) {
    got = core::Fail(core::Error::Wrap("read upload answer", answer.error()));
  } else {
    got = Reply{status, std::move(*answer)};
  }
  // The server has said its last word on a refusal: the rest of the body would be dropped.
  if (got && got->status != 0) s_.Reset();
  core::MutexLock lock(mu_);
  result_ = std::move(got);
  done_ = true;
  cv_.notify_all();
}

core::Result<UploadStatusReader::Reply> UploadStatusReader::Wait() {
  core::MutexLock lock(mu_);
  cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return done_; });
  return result_;
}

std::optional<UploadStatusReader::Reply> UploadStatusReader::AfterFailedSend(
    std::chrono::milliseconds grace) {
  core::MutexLock lock(mu_);
  if (!cv_.wait_for(lock.native(), grace, [this]() REQUIRES(mu_) { return done_; })) return std::nullopt;
  // A failed read or status 0 is no refusal.
  if (!result_ || result_->status == 0) return std::nullopt;
  return *result_;
}

}  // namespace zelk::p2pnet
