// The raw layer: an ordered, reliable byte stream between two addresses (a TCP connection).
#pragma once

#include <string>

#include "platform/libp2p/byte_stream.h"

namespace zelk::libp2p {

class RawConn : public ByteStream {
 public:
  // Multiaddress texts, e.g. "/ip4/127.0.0.1/tcp/4001".
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // Whether bytes from the peer wait to be read (its end alone is none): a look that neither
  // reads nor waits. False where the layer cannot tell, and once the connection is closed.
  virtual bool InputPending() { return false; }
};

}  // namespace zelk::libp2p
