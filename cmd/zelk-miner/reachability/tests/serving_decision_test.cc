/*
 * Covers the serving decision and the board that feeds it. The first test hands DecideServing
 * snapshots built by hand, one row per outcome or boundary; the others go through Report and
 * Snapshot and check how the stored relay time behaves. The time is always passed in, so no test
 * depends on the real clock.
 */
#include "cmd/zelk-miner/reachability/serving_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/zelk-miner/reachability/peer_snapshot.h"

namespace zelk::miner {
namespace {

constexpr int64_t kSec = 1'000'000'000;
// 1.8e18 nanoseconds, well inside the int64_t limit of about 9.2e18, with room for the seconds
// added below.
constexpr int64_t kNow = int64_t{1'800'000'000} * kSec;
const std::string kRelayed =
    "/ip4/198.51.100.9/tcp/4001/p2p/16Uiu2HAmRelay/p2p-circuit/p2p/16Uiu2HAmMe";

TEST(ServingDecisionTest, FirstMatchingStepDecides) {
  // The private endpoint row with uploads off also has a public address and a relay confirmed just
  // now. It is still refused, which proves that the uploads switch is checked before both of them.
  struct Case {
    std::string name, endpoint;
    bool uploads_off;
    std::vector<std::string> addrs;
    int64_t relay_age_sec;  // < 0: never confirmed
    bool want;
    ServingReason reason;
  } cases[] = {
      {"usable dns endpoint", "https://miner.example.org", true, {}, -1, true,
       ServingReason::kEndpoint},
      {"public ip endpoint", "http://198.51.100.7:9090", false, {}, -1, true,
       ServingReason::kEndpoint},
      {"private ip endpoint, uploads off", "http://192.168.1.5:9090", true,
       {"/ip4/198.51.100.4/tcp/4001"}, 0, false, ServingReason::kUploadsOff},
      {"default endpoint, uploads off", "http://localhost:9090", true, {}, 0, false,
       ServingReason::kUploadsOff},
      {"public direct address", "http://localhost:9090", false,
       {"/ip4/10.0.0.2/tcp/4001", "/ip4/198.51.100.4/udp/4001/quic-v1"}, -1, true,
       ServingReason::kDirect},
      {"dns direct address", "http://localhost:9090", false, {"/dns4/node.example.org/tcp/1"},
       -1, true, ServingReason::kDirect},
      {"private address only", "http://localhost:9090", false, {"/ip4/10.0.0.2/tcp/4001"}, -1,
       false, ServingReason::kNone},
      {"localhost dns only", "http://localhost:9090", false, {"/dns4/localhost/tcp/4001"}, -1,
       false, ServingReason::kNone},
      {"relay with a public relay ip is not direct", "http://localhost:9090", false, {kRelayed},
       -1, false, ServingReason::kNone},
      {"relay confirmed 180 s ago", "http://localhost:9090", false, {kRelayed}, 180, true,
       ServingReason::kRelay},
      {"relay confirmed 181 s ago", "http://localhost:9090", false, {kRelayed}, 181, false,
       ServingReason::kNone},
      {"fresh relay time without addresses", "", false, {}, 0, true, ServingReason::kRelay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative age becomes time 0, which means never, while age 0 becomes kNow itself. Ages 180
    // and 181 fall on the two sides of the freshness limit.
    PeerSnapshot peer{"16Uiu2HAmMe", c.addrs,
                      c.relay_age_sec < 0 ? 0 : kNow - c.relay_age_sec * kSec};
    const ServingDecision d = DecideServing(c.endpoint, c.uploads_off, peer, kNow);
    EXPECT_EQ(d.serving, c.want);
    EXPECT_EQ(d.reason, c.reason);
  }
}

TEST(PeerIdentityBoardTest, EmptyUntilTheFirstReport) {
  PeerIdentityBoard board;
  const PeerSnapshot s = board.Snapshot();
  EXPECT_EQ(s.peer_id, "");
  EXPECT_TRUE(s.addrs.empty());
  // The time is still 0 here, which RelayFresh rejects before it looks at any age.
  EXPECT_FALSE(RelayFresh(s, kNow));
  EXPECT_FALSE(DecideServing("http://localhost:9090", false, s, kNow).serving);
}

TEST(PeerIdentityBoardTest, RelayTimeComesFromRelayedReportsAndNeverMovesBack) {
  PeerIdentityBoard board;
  board.Report("16Uiu2HAmA", {"/ip4/10.0.0.2/tcp/4001"}, kNow);
  EXPECT_EQ(board.Snapshot().relay_ok_unix_nanos, 0);
  board.Report("16Uiu2HAmA", {kRelayed}, kNow);
  EXPECT_EQ(board.Snapshot().relay_ok_unix_nanos, kNow);
  // This report is 5 s older than the stored time. It still replaces the id and the addresses;
  // only the relay time refuses to go back.
  board.Report("16Uiu2HAmB", {kRelayed}, kNow - 5 * kSec);
  EXPECT_EQ(board.Snapshot().relay_ok_unix_nanos, kNow);
  // A report without a relayed address replaces the addresses but keeps the relay time, which
  // then goes stale by itself.
  board.Report("16Uiu2HAmB", {"/ip4/10.0.0.3/tcp/4001"}, kNow + 10 * kSec);
  const PeerSnapshot s = board.Snapshot();
  EXPECT_EQ(s.peer_id, "16Uiu2HAmB");
  EXPECT_EQ(s.addrs, std::vector<std::string>{"/ip4/10.0.0.3/tcp/4001"});
  EXPECT_EQ(s.relay_ok_unix_nanos, kNow);
  // The age runs from kNow, the last relayed report, and not from the later report at kNow + 10 s.
  // The limit is therefore kNow + 180 s.
  EXPECT_TRUE(RelayFresh(s, kNow + 180 * kSec));
  EXPECT_FALSE(RelayFresh(s, kNow + 181 * kSec));
}

}  // namespace
}  // namespace zelk::miner
