// The provider announcement against the fake gateway, in process: MsgAnnounceProvider as the
// fake receives it while the miner serves, nothing while it does not, the switch between the
// two as a relay reservation ages, and the restore hook. The clock and every wait are the
// test's.
#include "cmd/zelk-miner/duties/announce/announce_loop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/zelk-miner/service/info_routes.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/tests/miner_duty_fixture.h"

namespace zelk::miner {
namespace {

using std::chrono::seconds;

// A relay circuit address: the relay's own address and peer id stand before "p2p-circuit", the
// miner's peer id after it.
const std::string kRelayed =
    "/ip4/198.51.100.9/tcp/4001/p2p/16Uiu2HAmRelay/p2p-circuit/p2p/16Uiu2HAmMe";
// 2027-01-15 12:00:00 UTC.
constexpr int64_t kNoon = 1'800'000'000 - 1'800'000'000 % 86'400 + 12 * 3'600;

// Runs the announcer on a clock that moves only when the test moves it. A loop under test ends
// when its wait reports cancellation, so `ticks_` must be set before the loop starts.
class AnnounceTest : public testing::MinerDutyTest {
 protected:
  AnnounceTest() {
    now_ = std::chrono::system_clock::time_point{} + seconds(kNoon);
    miner_->capacity = 123'456'789;
  }
  // Each wait is recorded, moves the clock and calls the hook with its number, counted from 1,
  // before it may fail. With `ticks_` = 1 the first wait succeeds and the second cancels, so two
  // waits are recorded and the loop's body gets one round after the start. The announcer refers to
  // the fixture and must not outlive it.
  ProviderAnnouncer Announcer() {
    return ProviderAnnouncer(*miner_, Clock(), [this](const Context&, Duration d) -> core::Status {
      waits_.push_back(d);
      now_ += d;
      if (on_wait_) on_wait_(waits_.size());
      if (waits_.size() > ticks_) return core::Fail(Context::CanceledError());
      return {};
    });
  }
  // Decodes everything sent so far, not just what is new since the last call, and checks type, gas
  // and fee of each message on the way.
  std::vector<storage::MsgAnnounceProvider> Announced() {
    std::vector<storage::MsgAnnounceProvider> out;
    for (const auto& m : Sent()) {
      EXPECT_EQ(m.type_url, kMsgAnnounceProviderTypeURL);
      EXPECT_EQ(m.gas_limit, kAnnounceGas);
      EXPECT_EQ(m.fee_coins, 1u) << "the announcement pays its fee";
      out.emplace_back();
      EXPECT_TRUE(proto::UnmarshalFresh(out.back(), m.value).has_value());
    }
    return out;
  }
  int64_t NowUnix() const {
    return std::chrono::duration_cast<seconds>(now_.time_since_epoch()).count();
  }
  // The peer board's reports are stamped in nanoseconds, the chain clock takes seconds; hence the
  // two forms of the same time.
  int64_t NowNanos() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now_.time_since_epoch()).count();
  }

  Context ctx_;
  std::vector<Duration> waits_;
  std::function<void(size_t)> on_wait_;
  // The number of waits that succeed; the one after them cancels.
  size_t ticks_ = 0;
};

TEST_F(AnnounceTest, AServingMinerAnnouncesAtStartAndEveryFiveMinutes) {
  miner_->endpoint = "https://miner.example.org";
  // The stamp of 1 is decades behind the test's clock. A miner with a public endpoint serves all
  // the same, and its old addresses are still announced.
  miner_->peer_board.Report("16Uiu2HAmMe", {"/ip4/10.0.0.2/tcp/4001", kRelayed}, 1);
  ticks_ = 1;
  Announcer().AnnounceLoop(ctx_);
  EXPECT_EQ(waits_, (std::vector<Duration>{kAnnounceEvery, kAnnounceEvery}));
  const auto sent = Announced();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].Signer, tx_->Address());
    EXPECT_EQ(sent[i].Endpoint, "https://miner.example.org");
    EXPECT_EQ(sent[i].CapacityBytes, 123'456'789u);
    EXPECT_EQ(sent[i].StoredBytes, 0u);
    EXPECT_EQ(sent[i].ShardCount, 0u);
    EXPECT_EQ(sent[i].PeerId, "16Uiu2HAmMe");
    EXPECT_EQ(sent[i].PeerAddrs, (std::vector<std::string>{"/ip4/10.0.0.2/tcp/4001", kRelayed}));
  }
  // Announced at 12:00, valid until 18:00; the refresh five minutes later until 18:05.
  EXPECT_EQ(sent[0].ExpiresAtUnix, kNoon + 6 * 3'600);
  EXPECT_EQ(sent[1].ExpiresAtUnix, kNoon + 300 + 6 * 3'600);
  // The line marks the change to serving, so two announcements still log it once.
  EXPECT_EQ(Logged("miner is serving again; resuming announcements"), 1u) << AllLogs();
  EXPECT_EQ(Logged("announced endpoint https://miner.example.org (tx "), 2u) << AllLogs();
}

// While the store cannot take shards the announcement declares no capacity, and the store
// watch announces at once when that begins and when it ends.
TEST_F(AnnounceTest, TheStoreWatchAnnouncesNoCapacityWhileTheStoreCannotTakeShards) {
  miner_->endpoint = "https://miner.example.org";
  const std::string shards = miner_->shard_dir;
  // The directory vanishes during the first wait and is back during the second. The third wait
  // succeeds with nothing changed and the fourth cancels: four waits, but only two announcements.
  on_wait_ = [&](size_t n) {
    if (n == 1) std::filesystem::remove_all(shards);
    if (n == 2) std::filesystem::create_directories(shards);
  };
  ticks_ = 3;
  Announcer().StoreWatchLoop(ctx_, kStoreProbeEvery);
  EXPECT_EQ(waits_, std::vector<Duration>(4, kStoreProbeEvery));
  const auto sent = Announced();
  ASSERT_EQ(sent.size(), 2u) << AllLogs();
  EXPECT_EQ(sent[0].CapacityBytes, 0u);
  EXPECT_EQ(sent[1].CapacityBytes, 123'456'789u);
  EXPECT_EQ(Logged("shard store cannot take shards (the shard directory is missing); announcing "
                   "no free capacity until it can"),
            1u)
      << AllLogs();
  EXPECT_EQ(Logged("shard store takes shards again; announcing the declared capacity"), 1u)
      << AllLogs();
}

// The provider record's expiry is the chain's time plus six hours, whatever the local clock says.
TEST_F(AnnounceTest, TheRecordsExpiryFollowsTheChainsClock) {
  miner_->endpoint = "https://miner.example.org";
  // At noon a chain two hours behind gives 12:00 - 2 h + 6 h = 16:00, and one ten minutes ahead
  // gives 18:10.
  for (int64_t skew : {int64_t{7200}, int64_t{-600}}) {
    SCOPED_TRACE(skew);
    (void)miner_->chain_clock.Observe(NowUnix(), NowUnix() - skew);
    ASSERT_TRUE(Announcer().AnnounceEndpoint(ctx_).has_value());
    EXPECT_EQ(Announced().back().ExpiresAtUnix, NowUnix() - skew + kProviderRecordSeconds);
  }
}

TEST_F(AnnounceTest, AMinerThatDoesNotServeSendsNothing) {
  // The default endpoint with p2p uploads switched off, even with a dialable address.
  miner_->endpoint = "http://localhost:9090";
  miner_->p2p_upload_disabled = true;
  // Stamped with the present time, so that staleness cannot be the reason for the silence.
  miner_->peer_board.Report("16Uiu2HAmMe", {"/ip4/198.51.100.4/tcp/4001"}, NowNanos());
  ticks_ = 3;
  Announcer().AnnounceLoop(ctx_);
  EXPECT_TRUE(Sent().empty());
  // The miner did not serve before either, so there is no change to log.
  EXPECT_TRUE(Logs().empty()) << AllLogs();
}

TEST_F(AnnounceTest, AnnouncementsPauseWhenTheRelayReservationGoesStale) {
  miner_->endpoint = "http://localhost:9090";
  miner_->peer_board.Report("16Uiu2HAmMe", {kRelayed}, NowNanos());
  // Tick 1 (300 s): the reservation is stale; tick 2: a new report carried the circuit again.
  on_wait_ = [this](size_t n) {
    // The hook runs after the clock has moved, so this report is stamped 600 s after the start and
    // counts as fresh in the round that follows.
    if (n == 2) miner_->peer_board.Report("16Uiu2HAmMe", {kRelayed}, NowNanos());
  };
  ticks_ = 2;
  Announcer().AnnounceLoop(ctx_);
  // One at the start and one after the second wait; the round at 300 s sends nothing.
  EXPECT_EQ(Announced().size(), 2u);
  const auto lines = Logs();
  std::vector<std::string> changes;
  for (const auto& l : lines) {
    // Leaves out the "announced endpoint" lines, so that only the changes of state are compared,
    // in their order.
    if (l.starts_with("miner is")) changes.push_back(l);
  }
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "miner is serving again; resuming announcements",
                         "miner is not serving (no public endpoint, relay reservation stale); "
                         "pausing announcements and new assignments",
                         "miner is serving again; resuming announcements"}));
}

TEST_F(AnnounceTest, AFailedAnnouncementIsLoggedWithItsReason) {
  miner_->endpoint = "https://miner.example.org";
  net_.Edit([](fakenet::FakeState& s) { s.gateway.broadcast_answer = {{"code", 5}, {"log", "no"}}; });
  // The very first wait cancels, which leaves the startup announcement alone to fail.
  ticks_ = 0;
  Announcer().AnnounceLoop(ctx_);
  EXPECT_EQ(Logged("announce endpoint on startup: "), 1u) << AllLogs();
  EXPECT_EQ(Logged("announced endpoint"), 0u);
}

TEST_F(AnnounceTest, AfterReconnect) {
  struct Case {
    std::string name, endpoint;
    bool announce;
    bool status_fails;
  } cases[] = {
      {"serving", "https://miner.example.org", true, false},
      {"not serving", "http://127.0.0.1:9090", false, true},
  };
  // A running total, because Announced() covers both cases: 1 after the first and still 1 after
  // the second.
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    miner_->endpoint = c.endpoint;
    int status_runs = 0;
    Announcer().AnnounceAfterReconnect(ctx_, [&](const Context&) -> core::Status {
      ++status_runs;
      if (c.status_fails) return core::Fail("read miner status: HTTP 404");
      return {};
    });
    // The status step runs whether or not the miner serves, and its failure is only logged.
    EXPECT_EQ(status_runs, 1);
    sent += c.announce ? 1 : 0;
    EXPECT_EQ(Announced().size(), sent);
    EXPECT_EQ(Logged("mining status after reconnect: read miner status: HTTP 404"),
              c.status_fails ? 1u : 0u);
  }
}

TEST_F(AnnounceTest, StatusReportsTheSameDecision) {
  // The first row serves by its public endpoint alone. The others have a private endpoint and need
  // both uploads switched on and a public peer address: row two lacks the first, row four the
  // second.
  struct Case {
    std::string endpoint;
    bool uploads_off;
    std::vector<std::string> addrs;
    bool want;
  } cases[] = {
      {"https://miner.example.org", true, {}, true},
      {"http://10.0.0.5:9090", true, {"/ip4/198.51.100.4/tcp/4001"}, false},
      {"http://10.0.0.5:9090", false, {"/ip4/198.51.100.4/tcp/4001"}, true},
      {"http://10.0.0.5:9090", false, {"/ip4/10.0.0.5/tcp/4001"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + (c.addrs.empty() ? "" : " " + c.addrs[0]));
    miner_->endpoint = c.endpoint;
    miner_->p2p_upload_disabled = c.uploads_off;
    // Stamped 0, yet the third row still serves: a direct public address does not go stale as a
    // relay circuit does.
    miner_->peer_board.Report("16Uiu2HAmMe", c.addrs, 0);
    EXPECT_EQ(Announcer().Serving(), c.want);
    // The status body must agree with the announcer, or the miner would report one thing and
    // announce another.
    EXPECT_EQ(StatusBody(*miner_, NowNanos())["serving"], c.want);
  }
}

}  // namespace
}  // namespace zelk::miner
