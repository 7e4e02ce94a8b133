// Helpers of the shard protocol tests: one request and answer over a stream, framed
// messages, shard bytes.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "platform/core/bytes.h"
#include "platform/libp2p/host/host.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet::testing {

// Writes the bytes, closes the writing side, reads to the end.
// `remote_addr`, when given, receives the address the stream runs over.
inline core::Result<core::Bytes> Exchange(libp2p::Host& from, const libp2p::PeerId& to,
                                          std::string_view protocol, core::ByteView send,
                                          std::string* remote_addr = nullptr) {
  using libp2p::After;
  auto s = from.NewStream(to, {std::string(protocol)}, After(std::chrono::seconds(10)));
  if (!s) return core::Fail(s.error());
  if (remote_addr != nullptr) *remote_addr = (*s)->RemoteAddr();
  (*s)->SetDeadline(After(std::chrono::seconds(30)));
  std::thread w([&] {
    if ((*s)->Write(send)) (void)(*s)->CloseWrite();
  });
  core::Bytes out;
  uint8_t buf[65536];
  for (;;) {
    auto n = (*s)->Read(buf);
    if (!n) {
      w.join();
      return core::Fail(n.error());
    }
    if (*n == 0) break;
    out.insert(out.end(), buf, buf + *n);
  }
  w.join();
  return out;
}

inline core::Bytes Framed(std::string_view text) { return libp2p::LengthPrefixed(core::AsBytes(text)); }

inline core::Bytes Shard(size_t n) {
  core::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  return b;
}

}  // namespace zelk::p2pnet::testing
