// The miner's loops that ask the gateway or the chain node at a period of their own, against the
// fakes in process on a clock that moves only by the loops' own waits: while the service fails
// their reads, the reads come further apart, up to each loop's cap; once it answers again they
// come at the loop's period.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/chain/query_paths.h"
#include "cmd/zelk-miner/core/failure_backoff.h"
#include "cmd/zelk-miner/duties/claim/auto_claim.h"
#include "cmd/zelk-miner/duties/delete/delete_tasks.h"
#include "cmd/zelk-miner/duties/prove/prove_loop.h"
#include "cmd/zelk-miner/service/status_loop.h"
#include "testing/fakenet/tests/miner_duty_fixture.h"

namespace zelk::miner {
namespace {

using std::chrono::seconds;
using SteadyTime = std::chrono::steady_clock::time_point;

Duration Unscaled(Duration d) { return d; }

class MinerBackOffTest : public testing::MinerDutyTest {
 protected:
  // The requests so far that `counted` picks.
  size_t Count() {
    size_t n = 0;
    for (const auto& r : net_.Requests(service_)) n += counted_(r);
    return n;
  }
  // One wait of a loop: notes when the reads since the last wait went out, moves the clock on by
  // `d`, lets the service answer again once `heal_` has come; false once `end_` has passed.
  bool Advance(Duration d) {
    if (const size_t n = Count(); n > reads_) {
      read_at_.push_back(std::chrono::duration_cast<seconds>(elapsed_).count());
      reads_ = n;
    }
    elapsed_ += d;
    if (elapsed_ >= heal_) net_.ClearFaults();
    return elapsed_ <= end_;
  }
  // The proving loop every second on the test's clock, its back-off's waits scaled by `jitter`.
  void Prove(JitterFn jitter) {
    ProveClock clock;
    const SteadyTime start = SteadyTime{} + std::chrono::hours(1);
    clock.now_steady = [this, start] {
      return start + std::chrono::duration_cast<SteadyTime::duration>(elapsed_);
    };
    clock.wait_until = [this, &clock](const Context&, SteadyTime until) {
      return !Advance(std::max<Duration>(until - clock.now_steady(), Duration::zero()));
    };
    clock.jitter = std::move(jitter);
    Prover(*miner_, clock).Loop(ctx_, seconds(1));
  }
  WaitFn Waits() {
    return [this](const Context&, Duration d) -> core::Status {
      if (Advance(d)) return {};
      return core::Fail(Context::CanceledError());
    };
  }

  fakenet::Service service_ = fakenet::Service::kGateway;
  std::function<bool(const fakenet::RecordedRequest&)> counted_;
  Duration elapsed_{0}, heal_{0}, end_{0};
  size_t reads_ = 0;
  std::vector<int64_t> read_at_;  // seconds from the loop's start
  Context ctx_;
};

TEST_F(MinerBackOffTest, ALoopsReadsComeFurtherApartWhileTheyFailAndAtItsPeriodOnceAnswered) {
  UseChain();
  net_.SetMiner(miner_->address_hex, {{"status", "active"}, {"stake_wei", "0"}});
  const std::string own_record = "/miners/" + miner_->address_hex;
  const fakenet::Fault kBusy{.http_status = 503, .body = "busy"};
  const auto target_is = [](std::string prefix) {
    return [prefix](const fakenet::RecordedRequest& r) { return r.target.starts_with(prefix); };
  };
  struct Case {
    const char* name;
    fakenet::Service service;
    std::string route;  // failed until `heal`
    fakenet::Fault fault;
    std::function<bool(const fakenet::RecordedRequest&)> counted;
    Duration heal, end;
    std::function<void()> run;
    std::vector<int64_t> read_at;
  } cases[] = {
      {"challenge poll every 1 s: 1, 2, 4, then 4 s apart (four intervals)",
       fakenet::Service::kGateway, "GET /challenges", kBusy, target_is("/challenges"),
       seconds(20), seconds(24),
       [this] { Prove(Unscaled); },
       {1, 2, 4, 8, 12, 16, 20, 21, 22, 23, 24}},
      {"challenge poll every 1 s, waits lengthened by a tenth: never before the wait",
       fakenet::Service::kGateway, "GET /challenges", kBusy, target_is("/challenges"),
       seconds(20), seconds(24),
       [this] { Prove([](Duration d) { return d + d / 10; }); },
       {1, 3, 6, 11, 16, 21, 22, 23, 24}},
      {"auto-claim every 60 s: 60, 120, 240, then 240 s apart", fakenet::Service::kChainRpc,
       std::string(kMiningRewardsPath), {.abci_failure = fakenet::AbciFailureFault{}},
       [](const fakenet::RecordedRequest& r) {
         return r.body.find(std::string(kMiningRewardsPath) + "\"") != std::string::npos;
       },
       seconds(900), seconds(1200),
       [this] {
         AutoClaimSources s;
         s.claimable = [this](const Context& c) {
           return chain_->MiningRewardsWei(c.Token(), miner_->address);
         };
         s.liquid_balance = [](const Context&) -> core::Result<core::BigInt> {
           return core::BigInt(0);
         };
         s.log = [this](std::string_view l) { Log(l); };
         s.wait = Waits();
         s.jitter = Unscaled;
         ClaimSettings settings;
         settings.interval = seconds(60);
         AutoClaim(s, settings).Loop(ctx_);
       },
       {0, 60, 180, 420, 660, 900, 960, 1020, 1080, 1140, 1200}},
      {"delete poll every 60 s: 60, 120, 240, then 240 s apart", fakenet::Service::kGateway,
       "GET /delete-tasks", kBusy, target_is("/delete-tasks"), seconds(960), seconds(1260),
       [this] {
         DeleteTasks(*miner_, Clock(), Waits(), Unscaled).DeleteLoop(ctx_, seconds(60));
       },
       {60, 120, 240, 480, 720, 960, 1020, 1080, 1140, 1200, 1260}},
      {"mining status every 60 s: 60, 120, 240, then 240 s apart", fakenet::Service::kGateway,
       "GET /miners/{addr}", kBusy,
       [own_record](const fakenet::RecordedRequest& r) { return r.target == own_record; },
       seconds(960), seconds(1260),
       [this] {
         MiningStatusLoop(ctx_, *miner_, seconds(60), Waits(), Unscaled);
       },
       {60, 120, 240, 480, 720, 960, 1020, 1080, 1140, 1200, 1260}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.ClearRequests();
    net_.Inject(c.service, c.route, c.fault);
    service_ = c.service;
    counted_ = c.counted;
    elapsed_ = Duration::zero();
    heal_ = c.heal;
    end_ = c.end;
    reads_ = 0;
    read_at_.clear();
    c.run();
    Advance(Duration::zero());  // the reads of the last pass
    EXPECT_EQ(read_at_, c.read_at) << AllLogs();
  }
}

// The waits of the back-off: doubling from the first to the cap, scaled by the jitter, counted
// from the failure, and gone with a success.
TEST(FailureBackOffTest, WaitsDoubleToTheCapAndASuccessEndsThem) {
  EXPECT_EQ(BackedOff(seconds(5), 0, seconds(30)), Duration::zero());
  const std::vector<Duration> want = {seconds(5), seconds(10), seconds(20), seconds(30),
                                      seconds(30)};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(BackedOff(seconds(5), static_cast<int>(i) + 1, seconds(30)), want[i]);
  }
  const SteadyTime t0{};
  FailureBackOff<> b(seconds(5), seconds(30), [](Duration d) { return d / 2; });
  EXPECT_TRUE(b.Due(t0));
  b.Failed(t0);
  b.Failed(t0);
  EXPECT_EQ(b.Wait(), seconds(5));
  EXPECT_FALSE(b.Due(t0 + seconds(4)));
  EXPECT_TRUE(b.Due(t0 + seconds(5)));
  EXPECT_EQ(b.Pause(seconds(3)), seconds(5));
  EXPECT_EQ(b.Pause(seconds(60)), seconds(60));
  b.Succeeded();
  EXPECT_TRUE(b.Due(t0));
  EXPECT_EQ(b.Pause(seconds(3)), seconds(3));
}

// Miners that failed together ask again spread out: the real jitter's waits differ and stay
// within a fifth of the wait either way.
TEST(FailureBackOffTest, TheJitterSpreadsTheWaits) {
  std::vector<Duration> waits;
  for (int i = 0; i < 50; ++i) {
    FailureBackOff<> b(seconds(10), seconds(30));
    b.Failed(SteadyTime{});
    EXPECT_GE(b.Wait(), seconds(8));
    EXPECT_LT(b.Wait(), seconds(12));
    waits.push_back(b.Wait());
  }
  std::sort(waits.begin(), waits.end());
  EXPECT_GT(std::unique(waits.begin(), waits.end()) - waits.begin(), 10);
}

}  // namespace
}  // namespace zelk::miner
