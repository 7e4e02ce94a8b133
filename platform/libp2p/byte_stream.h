// The byte stream every layer reads and writes: a TCP connection, a secured connection, a
// muxed stream. Blocking calls with deadlines; all methods are safe to call from any thread,
// one reader and one writer at a time, and Close may be called from any thread at any time
// (it wakes blocked calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/deadline.h"

namespace zelk::libp2p {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads between 1 and buf.size() bytes (buf must not be empty); 0 means the remote end
  // closed its writing side and everything before was read. Errors: kDeadlineExceeded,
  // kClosed, kReset, and the layer's own.
  [[nodiscard]] virtual core::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  // Writes all of data or fails. A layer may return once the bytes are its own to send (as
  // the kernel's socket buffer takes them, or a secured connection its sealed frames); a
  // failure to send them afterwards is the answer of a later write, and ends the stream.
  [[nodiscard]] virtual core::Status Write(core::ByteView data) = 0;
  // Writes the pieces in order as one Write would; a layer that can seals or sends them
  // without gathering them into one buffer first.
  [[nodiscard]] virtual core::Status WriteV(std::span<const core::ByteView> parts) {
    core::Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return Write(all);
  }
  virtual void SetReadDeadline(Deadline deadline) = 0;
  virtual void SetWriteDeadline(Deadline deadline) = 0;
  void SetDeadline(Deadline deadline) {
    SetReadDeadline(deadline);
    SetWriteDeadline(deadline);
  }
  // Ends the stream in both directions; later calls fail with kClosed.
  virtual void Close() = 0;
};

}  // namespace zelk::libp2p
