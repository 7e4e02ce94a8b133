// The state of one QUIC stream as its connection keeps it. Everything here is guarded by the
// connection's mutex; the connection fills the receive side from incoming STREAM frames and
// drains the send side into packets, keeping written bytes until the remote acknowledged them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <span>

#include "platform/core/bytes.h"
#include "platform/libp2p/deadline.h"

namespace zelk::libp2p::quic {

struct StreamState {
  explicit StreamState(int64_t stream_id) : id(stream_id) {}

  // Unsent bytes or a FIN still to go out.
  bool HasPending() const {
    return !write_reset && !gone && (sent < end || (fin_wanted && !fin_sent));
  }

  const int64_t id;
  std::condition_variable cv;  // with the connection's mutex

  // Receiving: chunks in stream order, the first one read from recv_front on.
  std::deque<core::Bytes> recv;
  size_t recv_front = 0;
  size_t recv_buffered = 0;
  bool recv_fin = false;     // the remote ended its side; reading ends after the buffer
  bool recv_reset = false;   // aborted (by either side, or the connection ended)
  bool read_closed = false;  // the local side stopped reading
  bool wake = false;         // new bytes since the reader was last woken (Connection::Flush)
  // The buffer of a reader that waits with nothing buffered: bytes that arrive in order land
  // in it straight from their packet (`landed` of them), before any go to `recv`, and the
  // reader takes them without a copy of its own. Set and cleared by that reader alone.
  std::span<uint8_t> landing;
  size_t landed = 0;

  // Sending: chunks of written bytes from stream offset send_base on; [acked, end) is kept,
  // [sent, end) not yet handed to QUIC.
  std::deque<core::Bytes> send;
  uint64_t send_base = 0, acked = 0, sent = 0, end = 0;
  bool fin_wanted = false, fin_sent = false;
  bool write_reset = false;  // aborted (by either side, or the connection ended)

  bool gone = false;  // QUIC closed the stream
  Deadline read_deadline, write_deadline;
};

}  // namespace zelk::libp2p::quic
