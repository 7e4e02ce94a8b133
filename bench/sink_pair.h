// Two hosts on loopback for stream throughput benchmarks: the second runs a sink that reads
// a stream to its end and answers with one byte; SendThroughSink times one stream of the
// given size per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/libp2p/host/host.h"

namespace zelk::bench {

inline constexpr size_t kSinkChunk = 256 * 1024;
inline constexpr const char* kSinkProtocol = "/bench/sink/1.0.0";

struct SinkPair {
  // `listen`: the sink's listen address (TCP or QUIC, port 0).
  explicit SinkPair(const std::string& listen);
  ~SinkPair();
  std::shared_ptr<libp2p::Host> a, b;
  // The times the sink's threads have given up their processor to wait, in all, and the id of
  // the last one (a thread of its own for each stream).
  std::atomic<uint64_t> sink_waits{0};
  std::atomic<long> sink_thread{0};
};

// One stream of `total` bytes, written in kSinkChunk pieces, until the sink's answer; the
// error's text on a failure.
std::optional<std::string> SendOnce(SinkPair& pair, size_t total);

// One stream of state.range(0) bytes per iteration (SendOnce).
void SendThroughSink(benchmark::State& state, SinkPair& pair);

}  // namespace zelk::bench
