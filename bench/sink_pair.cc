/*
 * Runs a sending host and a sink host in one process and pushes streams from the first to the
 * second. SendOnce opens a stream, writes, closes its write side so that the sink's read loop
 * ends, then waits for the ack byte; SendThroughSink repeats this per iteration, so the measured
 * time runs until the sink's answer.
 */
#include "bench/sink_pair.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/libp2p/stream_io.h"

namespace zelk::bench {

SinkPair::SinkPair(const std::string& listen) {
  libp2p::HostConfig c;
  c.listen_addrs = {listen};
  a = libp2p::Host::New(c).value();
  c.identity = libp2p::PrivateKey::GenerateEd25519();
  b = libp2p::Host::New(c).value();
  b->SetStreamHandler(kSinkProtocol, [this](std::shared_ptr<libp2p::Stream> s) {
    sink_thread = static_cast<long>(gettid());
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    core::Bytes buf(kSinkChunk);
    for (;;) {
      auto n = s->Read(buf);
      if (!n || *n == 0) break;
    }
    getrusage(RUSAGE_THREAD, &after);
    // Voluntary context switches of this thread since the stream began, added before the ack goes
    // out, so a sender that has the ack sees this stream's count.
    sink_waits += static_cast<uint64_t>(after.ru_nvcsw - before.ru_nvcsw);
    const uint8_t ack = 1;
    (void)s->Write(core::ByteView(&ack, 1));
    s->Close();
  });
  a->peerstore().AddAddrs(b->ID(), b->Addrs());
}

SinkPair::~SinkPair() {
  a->Close();
  b->Close();
}

std::optional<std::string> SendOnce(SinkPair& pair, size_t total) {
  static const core::Bytes chunk(kSinkChunk, 7);
  auto s = pair.a->NewStream(pair.b->ID(), {kSinkProtocol}, libp2p::After(std::chrono::seconds(10)));
  if (!s) return s.error().Text();
  // Whole chunks are written: a total of 1 MiB takes four.
  for (size_t sent = 0; sent < total; sent += kSinkChunk) {
    if (!(*s)->Write(chunk)) return "write failed";
  }
  (void)(*s)->CloseWrite();
  uint8_t ack = 0;
  if (!libp2p::ReadFull(**s, std::span<uint8_t>(&ack, 1))) return "no ack";
  return std::nullopt;
}

void SendThroughSink(benchmark::State& state, SinkPair& pair) {
  const size_t total = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    if (auto error = SendOnce(pair, total)) {
      state.SkipWithError(error->c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace zelk::bench
