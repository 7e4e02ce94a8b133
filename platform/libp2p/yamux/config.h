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
  // The receive window a stream we open grants in its SYN (at least kInitialWindow, at most
  // max_window): a reply may come that fast from its first round trip, as on a link of
  // 100 Mbit/s and 160 ms. A stream the remote opens starts at kInitialWindow and grows as it
  // is read, so the remote cannot make us hold more than that unread by opening streams.
  uint32_t open_window = 2 * 1024 * 1024;
  // A frame write that takes longer than this ends the session.
  std::chrono::milliseconds connection_write_timeout = std::chrono::seconds(120);
  // Streams opened by the remote and not yet accepted; more are reset.
  size_t accept_backlog = 256;
  // The largest data frame we send.
  uint32_t max_frame_payload = 256 * 1024;
};

}  // namespace zelk::libp2p::yamux
