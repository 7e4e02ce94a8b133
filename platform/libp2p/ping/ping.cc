/*
 * Measures the round-trip time to a peer by echo. The handler that RegisterPing installs sends
 * back each 32-byte block it reads until a read or write fails. Ping opens a stream of the same
 * protocol, writes one random block and returns the time only if the same bytes come back.
 */
#include "platform/libp2p/ping/ping.h"

#include <openssl/rand.h>

#include <array>

#include "platform/core/check.h"
#include "platform/core/status_macros.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::ping {

void RegisterPing(Host& host) {
  host.SetStreamHandler(std::string(kPingProtocol), [](std::shared_ptr<Stream> s) {
    std::array<uint8_t, kPingSize> buf;
    for (;;) {
      // A peer that stops pinging for a minute gives up its stream.
      s->SetReadDeadline(After(std::chrono::seconds(60)));
      if (!ReadFull(*s, buf)) break;
      if (!s->Write(buf)) return;
    }
    s->Close();
  });
}

core::Result<std::chrono::nanoseconds> Ping(Host& host, const PeerId& peer, Deadline deadline) {
  ASSIGN_OR_RETURN(auto s, host.NewStream(peer, {std::string(kPingProtocol)}, deadline));
  s->SetDeadline(deadline);
  std::array<uint8_t, kPingSize> out, back;
  ZELK_CHECK(RAND_bytes(out.data(), static_cast<int>(out.size())) == 1);
  // Started once the stream is open, so the result leaves out the time NewStream took.
  const auto start = Clock::now();
  RETURN_IF_ERROR(s->Write(out));
  RETURN_IF_ERROR(ReadFull(*s, back));
  const auto rtt = Clock::now() - start;
  s->Close();
  if (back != out) return core::Fail("ping: wrong payload");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(rtt);
}

}  // namespace zelk::libp2p::ping
