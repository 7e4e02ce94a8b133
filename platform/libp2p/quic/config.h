// The settings of the QUIC transport. The defaults follow the common libp2p QUIC ones: a 10 s
// handshake, 30 s idle time-out kept off by 15 s keep-alives, 256 incoming streams at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zelk::libp2p::quic {

struct Config {
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  // Streams the remote may have open towards us at once; each one that ends lets a new one in.
  uint64_t max_incoming_streams = 256;
  // Receive windows: the initial credit of a stream and of the connection, and the ceilings
  // that the windows grow to as the reader keeps up.
  uint64_t stream_window = 1 << 20;
  uint64_t conn_window = 4 << 20;
  uint64_t max_stream_window = 16 << 20;
  uint64_t max_conn_window = 32 << 20;
  // Bytes a stream holds for sending (written but not yet acknowledged) before Write waits;
  // a waiting Write goes on once a quarter of it (or all it still has to write) fits.
  uint64_t send_buffer = 4 << 20;
  // Incoming handshakes under way at once on one socket. An Initial packet that would start
  // one more is dropped (its client sends it again after its probe time-out), so packets
  // from anyone, with any source address, hold no more handshake state than this.
  size_t max_handshakes = 256;
};

}  // namespace zelk::libp2p::quic
