// A stream handler for tests: writes back everything it reads, then closes its side.
#pragma once

#include <memory>

#include "platform/libp2p/host/stream.h"

namespace zelk::libp2p::testing {

inline void EchoHandler(std::shared_ptr<Stream> s) {
  uint8_t buf[16384];
  for (;;) {
    auto n = s->Read(buf);
    if (!n || *n == 0) break;
    if (!s->Write(core::ByteView(buf, *n))) return;
  }
  s->Close();
}

}  // namespace zelk::libp2p::testing
