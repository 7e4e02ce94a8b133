// The client's side of an upload's reply: the status byte and the answer that follows it,
// read on a thread of their own while the caller sends the body. A server refuses an upload
// before it reads the body (authorisation, admission), so the reply can come while the body
// is still going out; reading it only after the last body byte would leave a refused client
// blocked on flow control until its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/muxed_conn.h"
#include "platform/core/mutex.h"

namespace zelk::p2pnet {

// The largest answer of the upload protocol.
inline constexpr size_t kMaxUploadAnswer = 65536;

class UploadStatusReader {
 public:
  struct Reply {
    uint8_t status = 0;
    core::Bytes answer;
  };

  // Starts reading `s` (which outlives the reader) until `deadline`. A refusal (a status other
  // than 0) resets the stream once its answer is read, which ends the caller's sending at once.
  UploadStatusReader(libp2p::MuxedStream& s, libp2p::Deadline deadline);
  // Resets the stream when the reply is not in yet, then waits for the thread.
  ~UploadStatusReader();
  UploadStatusReader(const UploadStatusReader&) = delete;
  UploadStatusReader& operator=(const UploadStatusReader&) = delete;

  // After the whole body was sent: the reply, or "read upload status: %w",
  // "read upload answer: %w".
  [[nodiscard]] core::Result<Reply> Wait();
  // After sending failed: the refusal that stopped it, waiting up to `grace` for one still in
  // flight; none when no refusal came.
  std::optional<Reply> AfterFailedSend(
      std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  void Run();

  libp2p::MuxedStream& s_;
  core::Mutex mu_;
  std::condition_variable cv_;
  bool done_ GUARDED_BY(mu_) = false;
  core::Result<Reply> result_ GUARDED_BY(mu_) = core::Fail("no upload reply");
  std::thread thread_;
};

}  // namespace zelk::p2pnet
