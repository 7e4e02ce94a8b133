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
};

}  // namespace zelk::libp2p
