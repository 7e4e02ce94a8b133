// Concurrent echo streams for the muxers' tests: an echo of every stream a muxer accepts
// (each accepted stream gets its bytes back until the remote ends its side, then ends its
// own), and many round trips at once against it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::testing {

// `Conn` has AcceptStream(), failing once the connection ended (a yamux session, a muxed
// connection). The thread ends after the connection and its streams did.
template <typename Conn>
std::thread EchoEveryStream(Conn& conn) {
  return std::thread([&conn] {
    std::vector<std::thread> workers;
    for (;;) {
      auto st = conn.AcceptStream();
      if (!st) break;
      workers.emplace_back([st = *st] {
        uint8_t buf[16384];
        for (;;) {
          auto n = st->Read(buf);
          if (!n || *n == 0) break;
          if (!st->Write(core::ByteView(buf, *n))) break;
        }
        (void)st->CloseWrite();
      });
    }
    for (auto& w : workers) w.join();
  });
}

// Runs `n` round trips at once against echoing peers: round trip i opens its stream with
// open(i), writes data(i) while reading it back, ends its side and expects the end of the
// echo. Gives how many came back whole.
template <typename Open, typename Data>
int ConcurrentEchoRoundTrips(int n, Open open, Data data) {
  std::atomic<int> ok{0};
  std::vector<std::thread> users;
  for (int i = 0; i < n; ++i) {
    users.emplace_back([&, i] {
      auto st = open(i);
      if (!st) return;
      const core::Bytes sent = data(i);
      std::thread w([&] {
        if (!(*st)->Write(sent)) return;
        (void)(*st)->CloseWrite();
      });
      core::Bytes back(sent.size());
      auto read = ReadFull(**st, back);
      w.join();
      uint8_t extra;
      auto end = (*st)->Read(std::span<uint8_t>(&extra, 1));
      if (read && back == sent && end && *end == 0) ++ok;
    });
  }
  for (auto& u : users) u.join();
  return ok.load();
}

}  // namespace zelk::libp2p::testing
