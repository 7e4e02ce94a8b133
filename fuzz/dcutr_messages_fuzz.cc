// Feeds outside bytes to the DCUtR reader: a HolePunch message and the addresses in it. None
// may crash; a message that decodes must encode to bytes that decode to the same message, and
// every address it yields must parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/dcutr/holepunch.h"

using namespace zelk;
using namespace zelk::libp2p;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = dcutr::DecodeHolePunch(core::ByteView(data, size));
  if (!m) return 0;
  auto again = dcutr::DecodeHolePunch(dcutr::EncodeHolePunch(*m));
  if (!again.has_value() || !(*again == *m)) std::abort();
  for (const auto& a : dcutr::ObservedAddrs(*m)) {
    if (!encoding::Multiaddr::Parse(a)) std::abort();
  }
  return 0;
}
