// The host's system-wide resource limits: connections and streams in each direction. A
// reservation that would pass a limit is refused; each reservation is returned once.
#pragma once

#include <atomic>
#include <cstddef>

namespace zelk::libp2p {

struct ResourceLimits {
  size_t conns = 1024, conns_inbound = 512, conns_outbound = 512;
  size_t streams = 8192, streams_inbound = 4096, streams_outbound = 4096;
};

enum class Direction { kInbound, kOutbound };

class ResourceScope {
 public:
  explicit ResourceScope(ResourceLimits limits) : limits_(limits) {}
  [[nodiscard]] bool ReserveConn(Direction d) {
    return Reserve(conns_, d == Direction::kInbound ? conns_in_ : conns_out_, limits_.conns,
                   d == Direction::kInbound ? limits_.conns_inbound : limits_.conns_outbound);
  }
  void ReleaseConn(Direction d) { Release(conns_, d == Direction::kInbound ? conns_in_ : conns_out_); }
  [[nodiscard]] bool ReserveStream(Direction d) {
    return Reserve(streams_, d == Direction::kInbound ? streams_in_ : streams_out_,
                   limits_.streams,
                   d == Direction::kInbound ? limits_.streams_inbound : limits_.streams_outbound);
  }
  void ReleaseStream(Direction d) {
    Release(streams_, d == Direction::kInbound ? streams_in_ : streams_out_);
  }
  size_t Streams() const { return streams_; }
  size_t Conns() const { return conns_; }

 private:
  static bool Reserve(std::atomic<size_t>& all, std::atomic<size_t>& dir, size_t all_limit,
                      size_t dir_limit) {
    if (++all > all_limit) {
      --all;
      return false;
    }
    if (++dir > dir_limit) {
      --dir;
      --all;
      return false;
    }
    return true;
  }
  static void Release(std::atomic<size_t>& all, std::atomic<size_t>& dir) {
    --dir;
    --all;
  }
  ResourceLimits limits_;
  std::atomic<size_t> conns_{0}, conns_in_{0}, conns_out_{0};
  std::atomic<size_t> streams_{0}, streams_in_{0}, streams_out_{0};
};

}  // namespace zelk::libp2p
