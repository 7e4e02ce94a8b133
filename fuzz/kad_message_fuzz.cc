// Feeds outside bytes to the Kademlia DHT's message readers: the first byte picks the bare
// message decoder or the framed reader (several frames until the input ends). None may crash;
// what the decoder accepts must encode to bytes that decode to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/input_stream.h"
#include "platform/libp2p/kad/message.h"

using namespace zelk;
using namespace zelk::libp2p;
using zelk::fuzzing::InputStream;

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool SamePeers(const std::vector<kad::PeerRecord>& a, const std::vector<kad::PeerRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].id == b[i].id) || a[i].addrs != b[i].addrs) return false;
  }
  return true;
}

void CheckRoundTrip(const kad::KadMessage& m) {
  auto again = kad::DecodeMessage(kad::EncodeMessage(m));
  Require(again.has_value());
  Require(again->type == m.type && again->key == m.key);
  Require(SamePeers(again->closer, m.closer) && SamePeers(again->providers, m.providers));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const core::ByteView in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (auto m = kad::DecodeMessage(in)) CheckRoundTrip(*m);
    return 0;
  }
  InputStream s(in);
  for (int i = 0; i < 64; ++i) {
    auto m = kad::ReadMessage(s);
    if (!m) break;
    CheckRoundTrip(*m);
  }
  return 0;
}
