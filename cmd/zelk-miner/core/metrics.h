// The miner's counters and their Prometheus text on GET /metrics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zelk::miner {

// Counters for the life of the process: 0 at start, never reset or stored. Each is read and
// incremented atomically.
struct MinerMetrics {
  // Proof batches whose submission failed, and challenges that the miner's own store could not
  // answer (the shard missing or unreadable, or its bytes refused by the local proof check).
  std::atomic<uint64_t> proof_failures{0};
  std::atomic<uint64_t> uploads_ok{0};      // POST /upload replies that stored a shard
  std::atomic<uint64_t> uploads_failed{0};  // POST /upload replies that refused one
  std::atomic<uint64_t> shards_served{0};   // shards handed out over HTTP and p2p
  // Reads of stored shards whose bytes no longer matched their name (serving, proving).
  std::atomic<uint64_t> integrity_failures{0};

  void RecordProofFailure() { proof_failures.fetch_add(1, std::memory_order_relaxed); }
  void RecordUpload(bool ok) { (ok ? uploads_ok : uploads_failed).fetch_add(1, std::memory_order_relaxed); }
  void RecordShardServed() { shards_served.fetch_add(1, std::memory_order_relaxed); }
  void RecordIntegrityFailure() { integrity_failures.fetch_add(1, std::memory_order_relaxed); }
};

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// The fourteen lines of the first four counters (HELP, TYPE and values under the prefix
// zelk_miner_, then the values again under ostrel_miner_ without HELP and TYPE), then the
// integrity failures the same two ways. Each counter is read as its line is written.
std::string WritePrometheus(const MinerMetrics& m);

}  // namespace zelk::miner
