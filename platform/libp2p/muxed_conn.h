// The muxed layer: many independent streams over one secure connection.
#pragma once

#include <memory>

#include "platform/libp2p/byte_stream.h"
#include "platform/libp2p/secure_conn.h"

namespace zelk::libp2p {

// One stream. Reading ends (0) after the remote closed its writing side; CloseWrite ends ours
// (half close); Reset aborts both directions at once; Close is CloseWrite followed by the
// end of reading (later data from the remote is dropped).
class MuxedStream : public ByteStream {
 public:
  [[nodiscard]] virtual core::Status CloseWrite() = 0;
  virtual void Reset() = 0;
};

class MuxedConn {
 public:
  virtual ~MuxedConn() = default;
  [[nodiscard]] virtual core::Result<std::shared_ptr<MuxedStream>> OpenStream(
      Deadline deadline) = 0;
  // Waits for the next stream the remote opens; fails with kClosed once the connection ends.
  [[nodiscard]] virtual core::Result<std::shared_ptr<MuxedStream>> AcceptStream() = 0;
  // Ends the connection and every stream on it.
  virtual void Close() = 0;
  virtual bool IsClosed() const = 0;
  // Streams open now (both directions).
  virtual size_t NumStreams() const = 0;
  // The secure connection underneath (its peers and addresses).
  virtual const SecureConn& Secure() const = 0;
};

// A stream multiplexer: builds a muxed connection over a secure one, which it then owns.
class StreamMuxer {
 public:
  virtual ~StreamMuxer() = default;
  virtual std::string_view ProtocolId() const = 0;
  [[nodiscard]] virtual core::Result<std::unique_ptr<MuxedConn>> NewConn(
      std::unique_ptr<SecureConn> conn, bool is_client) = 0;
};

}  // namespace zelk::libp2p
