/*
 * Feeds fixed texts to the two readers of a miner's answers, one for the JSON status and one for
 * the metrics text. The status reader gives either the fields or an error word: a field of the
 * wrong type is merely left out, while a body that is no JSON object, or has no usable miner
 * fields, is refused. The metrics reader passes over lines it cannot use and gives nothing at all
 * when no known counter is left.
 */
#include "clients/desktop/src/network/miner_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::desktop::network {
namespace {

TEST(MinerAnswersTest, StatusFieldsAndRefusals) {
  // The 7 among the peer addresses is there to be dropped, as only strings are kept. The free
  // space is the largest 64-bit value, 2^64 - 1; reading it through a double would round it up to
  // 2^64 and lose the exact number.
  auto full = ReadMinerStatus(
      R"({"status":"running","reachability":"relay","serving":true,"peer_id":"12D3KooW",)"
      R"("peer_addrs":["/ip4/1.2.3.4/tcp/4001",7,"/ip6/::1/tcp/4001"],"disk_free_bytes":18446744073709551615,)"
      R"("disk_reserve_bytes":0,"disk_low":false,"last_relay_ok_unix":1765000000})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->reachability, "relay");
  EXPECT_EQ(full->serving, true);
  EXPECT_EQ(full->peer_id, "12D3KooW");
  EXPECT_EQ(full->peer_addrs,
            (std::vector<std::string>{"/ip4/1.2.3.4/tcp/4001", "/ip6/::1/tcp/4001"}));
  EXPECT_EQ(full->disk_free_bytes, 18446744073709551615ull);
  EXPECT_EQ(full->disk_reserve_bytes, 0u);
  EXPECT_EQ(full->disk_low, false);
  EXPECT_EQ(full->last_relay_ok_unix, 1765000000u);

  auto serving_only = ReadMinerStatus(R"({"serving":true})");
  ASSERT_TRUE(serving_only.has_value());
  EXPECT_EQ(serving_only->serving, true);
  EXPECT_FALSE(serving_only->reachability.has_value());
  EXPECT_TRUE(serving_only->peer_addrs.empty());

  // Only a non-negative integer that fits 64 bits is accepted, so 1e3 is refused although it is
  // whole, and so is 2^64. The bad field alone is lost: "serving" keeps the answer valid.
  for (const char* body :
       {R"({"serving":true,"disk_free_bytes":-1})", R"({"serving":true,"disk_free_bytes":1.5})",
        R"({"serving":true,"disk_free_bytes":"5"})", R"({"serving":true,"disk_free_bytes":1e3})",
        R"({"serving":true,"disk_free_bytes":18446744073709551616})"}) {
    SCOPED_TRACE(body);
    auto s = ReadMinerStatus(body);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->disk_free_bytes.has_value());
  }

  struct Refusal {
    const char* body;
    const char* error;
  };
  // In the second body a status word is not enough to pass for a miner, the address list holds no
  // strings and "serving" is no boolean. Text after a complete object spoils the whole body.
  const Refusal refusals[] = {
      {"{}", "unsupported"},
      {R"({"status":"ok","miner":"x","peer_addrs":[1,2],"serving":"yes"})", "unsupported"},
      {"[]", "parse"},
      {"plain text", "parse"},
      {"", "parse"},
      {R"({"serving":true} trailing)", "parse"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.body);
    auto s = ReadMinerStatus(r.body);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), r.error);
  }
}

// Upload counters are told apart by their result label, and a label value other than ok or error
// matches neither. Names starting with "zelk_" and "ostrel_" feed the same counters, so in "later
// line replaces" the 4 under one name overrides the 3 under the other.
TEST(MinerAnswersTest, MetricsLines) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<MinerMetrics> want;
  };
  // The arguments are uploads ok, uploads failed, shards served and proof failures. An empty one
  // means that the counter was absent, which is not the same as 0.
  auto metrics = [](std::optional<uint64_t> ok, std::optional<uint64_t> error,
                    std::optional<uint64_t> served, std::optional<uint64_t> failures) {
    return std::optional<MinerMetrics>(MinerMetrics{ok, error, served, failures});
  };
  // Values are read as floating point where needed, but must come out whole and not negative: 3e2
  // gives 300 and -0 gives 0, while 1.5, NaN and -1 are ignored. 1.8446744073709552e19 is 2^64 as
  // a double, one above the largest count, and is held at UINT64_MAX; 1e20 is refused. A single
  // byte that is not UTF-8 discards the whole text, including the good line before it.
  const Case cases[] = {
      {"comments only",
       "# HELP zelk_miner_uploads_total x\n# TYPE zelk_miner_uploads_total counter\n",
       std::nullopt},
      {"uploads ok", "zelk_miner_uploads_total{result=\"ok\"} 5\n", metrics(5, {}, {}, {})},
      {"uploads error with a time stamp",
       "ostrel_miner_uploads_total{result=\"error\"} 2 1700000000000\n", metrics({}, 2, {}, {})},
      {"fraction and NaN ignored",
       "zelk_miner_shards_served_total 1.5\nzelk_miner_proof_failures_total NaN\n", std::nullopt},
      {"later line replaces",
       "zelk_miner_shards_served_total 3\r\nostrel_miner_shards_served_total 4\r\n",
       metrics({}, {}, 4, {})},
      {"float forms", "zelk_miner_proof_failures_total 3e2\nzelk_miner_shards_served_total -0\n",
       metrics({}, {}, 0, 300)},
      {"plus sign and surrounding blanks", "   zelk_miner_shards_served_total   +7   \n",
       metrics({}, {}, 7, {})},
      {"saturates at the top", "zelk_miner_shards_served_total 1.8446744073709552e19\n",
       metrics({}, {}, UINT64_MAX, {})},
      {"negative and too large refused",
       "zelk_miner_shards_served_total -1\nzelk_miner_proof_failures_total 1e20\n", std::nullopt},
      {"first result label decides",
       "zelk_miner_uploads_total{kind=\"x\",result=\"error\",result=\"ok\"} 9\n",
       metrics({}, 9, {}, {})},
      {"a blank inside the labels ends the name",
       "zelk_miner_uploads_total{kind=\"x\", result=\"ok\"} 9\n", std::nullopt},
      {"other result value", "zelk_miner_uploads_total{result=\"maybe\"} 9\n", std::nullopt},
      {"no value", "zelk_miner_shards_served_total\n", std::nullopt},
      {"other names", "go_goroutines 12\nzelk_miner_bytes_total 5\n", std::nullopt},
      {"not UTF-8", "zelk_miner_shards_served_total 5\n\xff\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadMinerMetrics(c.text);
    // Presence is compared first, so past the next line both sides hold a value and can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->uploads_ok, c.want->uploads_ok);
    EXPECT_EQ(got->uploads_error, c.want->uploads_error);
    EXPECT_EQ(got->shards_served, c.want->shards_served);
    EXPECT_EQ(got->proof_failures, c.want->proof_failures);
  }
}

}  // namespace
}  // namespace zelk::desktop::network
