// The receipt batch protocol "/ostrel/sign-batch/1.0.0": the co-signature of a receipt batch
// (the miner's POST /sign-batch) asked over libp2p, so that a miner behind a NAT is asked
// through its relay circuit. One request a stream:
//   client to server  uvarint(L) L bytes: the sign-batch document (L at most 1 MiB)
//   server to client  uvarint(S) S: the answer's HTTP status; then uvarint(M) M bytes: the
//                     answer's JSON (M at most 64 KiB)
// A request that cannot be read gets no answer; past 8 streams at once a request is answered
// 429 {"error": "too many concurrent batch signs; retry shortly"} before it is read.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p2pnet/batch_frames.h"
#include "platform/core/error.h"
#include "platform/libp2p/host/host.h"

namespace zelk::p2pnet {

inline constexpr std::string_view kBatchProtocol = "/ostrel/sign-batch/1.0.0";

// The miner's answer to a document; `deadline` ends its work.
using BatchHandler = std::function<BatchReply(libp2p::Deadline deadline, std::string_view doc)>;

class BatchServer {
 public:
  // Errors: "p2pnet: host is required", "p2pnet: batch handler is required".
  [[nodiscard]] static core::Result<std::unique_ptr<BatchServer>> New(
      std::shared_ptr<libp2p::Host> host, BatchHandler handle,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void Close();

 private:
  struct State {
    BatchHandler handle;
    std::chrono::milliseconds timeout;
    std::atomic<int> streams{0};
    void Serve(libp2p::Stream& s);
  };
  BatchServer(std::shared_ptr<libp2p::Host> host, std::shared_ptr<State> state)
      : host_(std::move(host)), state_(std::move(state)) {}
  std::shared_ptr<libp2p::Host> host_;
  std::shared_ptr<State> state_;
};

// Connects with ConnectPeer (circuit addresses through the host's relay client), sends the
// document and reads the answer, all under `deadline`. Errors: "p2pnet: batch document over %d
// bytes", "connect %s: %w", the stream's, and ReadBatchAnswer's.
[[nodiscard]] core::Result<BatchReply> SignBatchP2P(libp2p::Deadline deadline,
                                                   libp2p::Host* host, const std::string& peer,
                                                   const std::vector<std::string>& addrs,
                                                   std::string_view doc);

}  // namespace zelk::p2pnet
