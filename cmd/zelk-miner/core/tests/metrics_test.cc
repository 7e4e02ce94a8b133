/*
 * Pins the text WritePrometheus makes of the miner's counters: first the exact output of fresh
 * counters, then the values after a different number of events on each. Every sample appears under
 * two prefixes, zelk_ and ostrel_, and only the zelk_ names carry HELP and TYPE lines.
 */
#include "cmd/zelk-miner/core/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

// The whole text is compared, so a change to the wording, the order or the final newline fails
// here, as does a counter left out while it is still zero.
TEST(MetricsTest, FreshCountersGiveTheirLinesWithZero) {
  MinerMetrics m;
  EXPECT_EQ(WritePrometheus(m),
            "# HELP zelk_miner_proof_failures_total Proof batches the miner could not broadcast, "
            "and challenges its store could not answer.\n"
            "# TYPE zelk_miner_proof_failures_total counter\n"
            "zelk_miner_proof_failures_total 0\n"
            "# HELP zelk_miner_uploads_total Shard uploads accepted or refused by this miner.\n"
            "# TYPE zelk_miner_uploads_total counter\n"
            "zelk_miner_uploads_total{result=\"ok\"} 0\n"
            "zelk_miner_uploads_total{result=\"error\"} 0\n"
            "# HELP zelk_miner_shards_served_total Shards served to gateways, retrievers and p2p "
            "peers.\n"
            "# TYPE zelk_miner_shards_served_total counter\n"
            "zelk_miner_shards_served_total 0\n"
            "ostrel_miner_proof_failures_total 0\n"
            "ostrel_miner_uploads_total{result=\"ok\"} 0\n"
            "ostrel_miner_uploads_total{result=\"error\"} 0\n"
            "ostrel_miner_shards_served_total 0\n"
            "# HELP zelk_miner_integrity_failures_total Reads of stored shards whose bytes no "
            "longer matched their name.\n"
            "# TYPE zelk_miner_integrity_failures_total counter\n"
            "zelk_miner_integrity_failures_total 0\n"
            "ostrel_miner_integrity_failures_total 0\n");
}

// The counts 1 to 5 all differ, so a counter written to another's line shows up as a wrong number.
TEST(MetricsTest, EachCounterReachesItsTwoLines) {
  MinerMetrics m;
  m.RecordProofFailure();
  for (int i = 0; i < 2; ++i) m.RecordUpload(true);
  for (int i = 0; i < 3; ++i) m.RecordUpload(false);
  for (int i = 0; i < 4; ++i) m.RecordShardServed();
  for (int i = 0; i < 5; ++i) m.RecordIntegrityFailure();
  const std::string text = WritePrometheus(m);
  for (const char* line :
       {"\nzelk_miner_proof_failures_total 1\n", "\nzelk_miner_uploads_total{result=\"ok\"} 2\n",
        "\nzelk_miner_uploads_total{result=\"error\"} 3\n", "\nzelk_miner_shards_served_total 4\n",
        "\nostrel_miner_proof_failures_total 1\n", "\nostrel_miner_uploads_total{result=\"ok\"} 2\n",
        "\nostrel_miner_uploads_total{result=\"error\"} 3\n",
        "\nostrel_miner_shards_served_total 4\n", "\nzelk_miner_integrity_failures_total 5\n",
        "\nostrel_miner_integrity_failures_total 5\n"}) {
    // The newline in front ties the match to the start of a line, and the one behind it to the
    // whole value, so 1 does not match 10.
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Eight HELP and TYPE lines for four metrics, and five samples under each of the two prefixes: 8
  // + 5 + 5 = 18.
  EXPECT_EQ(lines, 18u);
}

}  // namespace
}  // namespace zelk::miner
