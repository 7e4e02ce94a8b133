// Feeds outside bytes to the circuit relay v2 readers: hop and stop messages (bare and
// length-prefixed from a stream) and circuit address texts. The first byte picks the reader,
// the rest is its input. None may crash; a message that decodes must encode to bytes that
// decode to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/input_stream.h"
#include "platform/libp2p/relay/circuit_addr.h"
#include "platform/libp2p/relay/messages.h"

using namespace zelk;
using namespace zelk::libp2p;
using zelk::fuzzing::InputStream;

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const core::ByteView in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto m = relay::DecodeHop(in);
      if (m) {
        auto again = relay::DecodeHop(relay::EncodeHop(*m));
        Require(again.has_value() && *again == *m);
      }
      break;
    }
    case 1: {
      auto m = relay::DecodeStop(in);
      if (m) {
        auto again = relay::DecodeStop(relay::EncodeStop(*m));
        Require(again.has_value() && *again == *m);
      }
      break;
    }
    case 2: {
      InputStream s(in);
      auto hop = relay::ReadHop(s);
      InputStream t(in);
      auto stop = relay::ReadStop(t);
      (void)hop;
      (void)stop;
      break;
    }
    default: {
      auto c = relay::ParseCircuitAddr(std::string(in.begin(), in.end()));
      if (c) Require(c->relay.ToString().size() > 0);
      break;
    }
  }
  return 0;
}
