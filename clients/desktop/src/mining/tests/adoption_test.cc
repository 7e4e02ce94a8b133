#include "clients/desktop/src/mining/tests/mining_fixture.h"
#include "clients/desktop/src/process/miner_adoption.h"

namespace zelk::desktop::mining::testing {
namespace {

class AdoptionTest : public MiningTest {};

TEST_F(AdoptionTest, ARunningMinerIsAdoptedThroughThePidFileAfterARestartOfTheClient) {
  SetMode("run");
  Make();
  json config = Config();
  config["addr"] = "127.0.0.1:19";
  const pid_t pid = StartOk(config)["pid"].get<pid_t>();
  ASSERT_TRUE(Eventually([&] { return LogHas("running"); }));
  // The client ends without stopping the miner.
  manager_.reset();
  ASSERT_TRUE(process::ProcessIsRunning(static_cast<uint32_t>(pid)));

  MiningOptions o = Options();
  process::MinerStartup startup = process::AdoptRunningMiner(App().string(), *o.matcher);
  ASSERT_TRUE(startup.adopted.has_value());
  EXPECT_EQ(startup.adopted->pid, static_cast<uint32_t>(pid));
  o.adopted = startup.adopted;
  o.logs = startup.logs;
  Make(std::move(o));
  json s = Status();
  EXPECT_TRUE(s["running"].get<bool>());
  EXPECT_TRUE(s["adopted"].get<bool>());
  EXPECT_TRUE(s["canStop"].get<bool>());
  EXPECT_EQ(s["pid"], pid);
  EXPECT_EQ(s["addr"], "127.0.0.1:19");
  EXPECT_EQ(s["minerAddress"], kAddress);
  EXPECT_TRUE(LogHas("starting mining node: "));  // the ring starts with miner.log's lines
  // A start for the same wallet answers the adopted miner; the clean-up is refused.
  auto same = manager_->Start(Config());
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ((*same)["pid"], pid);
  EXPECT_FALSE(manager_->StartCleanup(Config()).has_value());

  manager_->Stop();
  ASSERT_TRUE(Eventually([&] { return !Status()["running"].get<bool>(); }));
  s = Status();
  EXPECT_FALSE(s["adopted"].get<bool>());
  EXPECT_EQ(s["lastExitCode"], 0);
  EXPECT_EQ(s["lastStopByUser"], true);
  EXPECT_FALSE(fs::exists(App() / "miner.pid"));
}

TEST_F(AdoptionTest, AnAdoptedMinerKilledFromOutsideIsReportedGone) {
  SetMode("run");
  Make();
  const pid_t pid = StartOk(Config())["pid"].get<pid_t>();
  manager_.reset();
  MiningOptions o = Options();
  o.adopted = process::AdoptRunningMiner(App().string(), *o.matcher).adopted;
  ASSERT_TRUE(o.adopted.has_value());
  Make(std::move(o));
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-status" && e.payload["running"] == false &&
           e.payload["adopted"] == false && e.payload["lastExitCode"] == 1;
  }));
}

}  // namespace
}  // namespace zelk::desktop::mining::testing
