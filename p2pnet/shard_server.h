// The shard fetch protocol "/ostrel/shard/1.0.0":
//   client to server  uvarint(L) ShardRequest JSON (L at most 65536)
//   server to client  one status byte; after status 0 the shard's bytes until the end
// Status 0 ok, 1 not found (the fetch failed or gave nothing), 2 bad request (bad JSON,
// neither hash nor cid, more than 64 MiB, fails VerifyShard), 3 busy (no slot, or the byte
// budget cannot take the shard). A request that cannot be read gets no status.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "p2pnet/admission.h"
#include "p2pnet/shard_messages.h"
#include "platform/libp2p/host/host.h"

namespace zelk::p2pnet {

inline constexpr std::string_view kShardProtocol = "/ostrel/shard/1.0.0";

enum ShardStatus : uint8_t { kStatusOK = 0, kStatusNotFound = 1, kStatusBadRequest = 2, kStatusBusy = 3 };

// The serving miner's shard reader; it runs without any lock and must be safe for concurrent
// use. `deadline` ends its work.
using ShardFetcher =
    std::function<core::Result<core::Bytes>(libp2p::Deadline deadline, const ShardRequest&)>;

struct ShardServerLimits {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  int64_t max_concurrent = 8;
  int64_t max_per_peer = 2;
  int64_t max_bytes = 128 * 1024 * 1024;
};

class ShardServer {
 public:
  // Registers the handler. Errors: "p2pnet: host is required",
  // "p2pnet: shard fetcher is required".
  [[nodiscard]] static core::Result<std::unique_ptr<ShardServer>> New(
      std::shared_ptr<libp2p::Host> host, ShardFetcher fetch, ShardServerLimits limits = {});
  // Removes the handler.
  void Close();
  const Admission& admission() const { return state_->admission; }

 private:
  // Shared with the stream handler, which may outlive the server by one running stream.
  struct State {
    State(ShardFetcher f, ShardServerLimits l)
        : fetch(std::move(f)), limits(l), admission({l.max_concurrent, l.max_per_peer, 0, l.max_bytes}) {}
    ShardFetcher fetch;
    ShardServerLimits limits;
    Admission admission;
    void Handle(libp2p::Stream& s);
  };
  ShardServer(std::shared_ptr<libp2p::Host> host, std::shared_ptr<State> state)
      : host_(std::move(host)), state_(std::move(state)) {}

  std::shared_ptr<libp2p::Host> host_;
  std::shared_ptr<State> state_;
};

}  // namespace zelk::p2pnet
