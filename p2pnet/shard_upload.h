// The shard upload protocol "/ostrel/shard/upload/1.0.0", one upload a stream:
//   1 client to server  uvarint(L) UploadRequest JSON (L at most 65536)
//   2 client to server  exactly Size body bytes
//   3 server to client  one status byte: 0 accepted, 2 rejected, 3 busy
//   4 server to client  uvarint(M) M bytes: after 0 the handler's answer, after 2 or 3
//                       {"error": text}
// The server authorises the header before it reads a single body byte, and admits the upload
// under slot, peer, IP and byte limits. A refusal before the body (status 2 or 3) is sent at
// once, and the server then reads and drops the body, so the client's writes never wait on
// flow control for a reply already given; the client reads the status while it sends and
// stops at a refusal. It sends no status when the header or the body cannot be read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2pnet/admission.h"
#include "p2pnet/shard_messages.h"
#include "platform/http/cancel_token.h"
#include "platform/libp2p/host/host.h"
#include "platform/core/mutex.h"

namespace zelk::p2pnet {

inline constexpr std::string_view kUploadProtocol = "/ostrel/shard/upload/1.0.0";
inline constexpr std::string_view kUploadBusyText = "miner upload slots are busy; retry shortly";
// The miner's own refusal when the slots its HTTP and p2p uploads share are taken.
inline constexpr std::string_view kTooManyUploadsText = "too many concurrent uploads; retry shortly";
inline constexpr uint8_t kStatusBadRequestUpload = 2;
inline constexpr uint8_t kStatusBusyUpload = 3;

// What the handler learns of an upload besides its bytes.
struct UploadContext {
  libp2p::Deadline deadline;  // the end of the time given to the handler
  std::string peer;           // the uploading peer's id (base58)
  bool authorized = false;    // an authoriser is installed and passed this upload
};

// Runs before the body is read; an error refuses the upload with its text.
using UploadAuthorizer = std::function<core::Status(libp2p::Deadline deadline, std::string_view meta,
                                                    int64_t size, int64_t offset, bool final)>;
// Takes the body; the answer goes back after status 0, an error's text after status 2.
using UploadHandler = std::function<core::Result<core::Bytes>(
    const UploadContext& ctx, std::string_view meta, core::ByteView body, int64_t offset,
    bool final)>;

struct UploadServerLimits {
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  int64_t max_concurrent = 8;
  int64_t max_per_peer = 2;
  int64_t max_per_ip = 4;
  int64_t max_bytes = 64 * 1024 * 1024;
  std::chrono::milliseconds header_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds body_idle = std::chrono::seconds(15);
};

class ShardUploadServer {
 public:
  // Errors: "p2pnet: host is required", "p2pnet: upload handler is required".
  [[nodiscard]] static core::Result<std::unique_ptr<ShardUploadServer>> New(
      std::shared_ptr<libp2p::Host> host, UploadHandler handle, UploadServerLimits limits = {});
  // Installs the authoriser (the miner does so after construction).
  void SetAuthorizer(UploadAuthorizer authorize);
  void Close();
  const Admission& admission() const { return state_->admission; }

 private:
  struct State {
    State(UploadHandler h, UploadServerLimits l)
        : handle(std::move(h)),
          limits(l),
          admission({l.max_concurrent, l.max_per_peer, l.max_per_ip, l.max_bytes}) {}
    UploadHandler handle;
    UploadServerLimits limits;
    Admission admission;
    core::Mutex mu;
    UploadAuthorizer authorize GUARDED_BY(mu);
    void Serve(libp2p::Stream& s);
  };
  ShardUploadServer(std::shared_ptr<libp2p::Host> host, std::shared_ptr<State> state)
      : host_(std::move(host)), state_(std::move(state)) {}
  std::shared_ptr<libp2p::Host> host_;
  std::shared_ptr<State> state_;
};

// The IP text of a connection's remote address: empty for an absent address, for any
// address through a relay ("/p2p-circuit" in its text) and for one without /ip4 or /ip6.
std::string RemoteIP(std::string_view remote_addr);

// Reads exactly size bytes; before each read the deadline is the earlier of now + idle and
// `deadline` (idle <= 0: `deadline` alone). Any failure (including an early end) fails it all.
[[nodiscard]] core::Result<core::Bytes> ReadUploadBody(libp2p::ByteStream& s, int64_t size,
                                                       std::chrono::milliseconds idle,
                                                       libp2p::Deadline deadline);
// Writes the bytes in 32 KiB pieces, each with the write deadline refreshed the same way.
// When `cancel` is given, its end stops the writing before the next piece with its error.
[[nodiscard]] core::Status WriteShardBody(libp2p::ByteStream& s, core::ByteView data,
                                          std::chrono::milliseconds idle,
                                          libp2p::Deadline deadline,
                                          const http::CancelToken* cancel = nullptr);

// One upload to a provider: connects (with the given addresses, then the peerstore's), sends
// the header and the body while it reads the status and answer (a refusal ends the sending at
// once and is reported as the refusal). Errors, in the order checked:
//   "p2pnet: host is required", "p2pnet: provider is required",
//   "p2pnet: upload document is required", "p2pnet: shard size %d out of range",
//   "connect %s: %w", "open upload stream to %s: %w", "send upload header: %w",
//   "send shard bytes: %w", "read upload status: %w", "read upload answer: %w",
//   "miner rejected upload" / "miner rejected upload: %s" (the server's error text).
// `deadline`: none means 120 s from now. `cancel`, when given, ends the body's sending (the
// stream closes, so the miner drops the partial shard): "send shard bytes: context canceled".
// `relayed`, when given, is set once the upload's stream is open: whether its connection runs
// through a relay.
[[nodiscard]] core::Result<core::Bytes> UploadShardChunk(
    libp2p::Deadline deadline, libp2p::Host* host, const std::string& provider,
    const std::vector<std::string>& addrs, std::string_view document, core::ByteView body,
    int64_t offset, bool final, const http::CancelToken* cancel = nullptr,
    bool* relayed = nullptr);

}  // namespace zelk::p2pnet
