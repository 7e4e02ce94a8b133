// The settings of a yamux session.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelk::libp2p::yamux {

struct Config {
  // The window every stream starts with on both sides; fixed by the protocol.
  static constexpr uint32_t kInitialWindow = 256 * 1024;
  // A stream's receive window doubles with each window update up to this.
  uint32_t max_window = 16 * 1024 * 1024;
  // A frame write that takes longer than this ends the session.
  std::chrono::milliseconds connection_write_timeout = std::chrono::seconds(120);
  // Streams opened by the remote and not yet accepted; more are reset.
  size_t accept_backlog = 256;
  // The largest data frame we send.
  uint32_t max_frame_payload = 256 * 1024;
};

}  // namespace zelk::libp2p::yamux
