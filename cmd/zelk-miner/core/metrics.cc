/*
 * Renders the miner's counters as Prometheus text by appending to one string, with Line writing a
 * sample and literals supplying the HELP and TYPE headers. Every counter comes out under two name
 * prefixes, so a new one needs a line for each to show up in both.
 */
#include "cmd/zelk-miner/core/metrics.h"

namespace zelk::miner {
namespace {

// `name` is written verbatim, labels included. The relaxed load suffices because no other data
// depends on a counter's value, but the text is no snapshot: a failure recorded between the two
// proof-failure lines can show 5 under one prefix and 6 under the other.
void Line(std::string& out, const char* name, const std::atomic<uint64_t>& counter) {
  out += name;
  out += ' ';
  out += std::to_string(counter.load(std::memory_order_relaxed));
  out += '\n';
}

}  // namespace

std::string WritePrometheus(const MinerMetrics& m) {
  std::string out;
  out +=
      "# HELP zelk_miner_proof_failures_total Proof batches the miner could not broadcast, "
      "and challenges its store could not answer.\n"
      "# TYPE zelk_miner_proof_failures_total counter\n";
  Line(out, "zelk_miner_proof_failures_total", m.proof_failures);
  out +=
      "# HELP zelk_miner_uploads_total Shard uploads accepted or refused by this miner.\n"
      "# TYPE zelk_miner_uploads_total counter\n";
  Line(out, "zelk_miner_uploads_total{result=\"ok\"}", m.uploads_ok);
  Line(out, "zelk_miner_uploads_total{result=\"error\"}", m.uploads_failed);
  out +=
      "# HELP zelk_miner_shards_served_total Shards served to gateways, retrievers and p2p "
      "peers.\n"
      "# TYPE zelk_miner_shards_served_total counter\n";
  Line(out, "zelk_miner_shards_served_total", m.shards_served);
  Line(out, "ostrel_miner_proof_failures_total", m.proof_failures);
  Line(out, "ostrel_miner_uploads_total{result=\"ok\"}", m.uploads_ok);
  Line(out, "ostrel_miner_uploads_total{result=\"error\"}", m.uploads_failed);
  Line(out, "ostrel_miner_shards_served_total", m.shards_served);
  out +=
      "# HELP zelk_miner_integrity_failures_total Reads of stored shards whose bytes no longer "
      "matched their name.\n"
      "# TYPE zelk_miner_integrity_failures_total counter\n";
  Line(out, "zelk_miner_integrity_failures_total", m.integrity_failures);
  Line(out, "ostrel_miner_integrity_failures_total", m.integrity_failures);
  return out;
}

}  // namespace zelk::miner
