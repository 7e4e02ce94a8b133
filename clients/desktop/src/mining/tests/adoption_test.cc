/*
 * Checks that a miner outliving its manager is taken over by the next one, using real processes
 * and the miner.pid the first manager left. Each test starts the scripted miner, destroys the
 * manager without a stop, looks for the miner with AdoptRunningMiner and hands the result to a new
 * manager through its options. The tests then end the miner by a stop or a signal and wait for the
 * restart loop to notice, so end states are polled or awaited as events.
 */
#include <future>
#include <thread>

#include "clients/desktop/src/mining/deferred_manager.h"
#include "clients/desktop/src/mining/mining_commands.h"
#include "clients/desktop/src/mining/tests/mining_fixture.h"
#include "clients/desktop/src/process/miner_adoption.h"

namespace zelk::desktop::mining::testing {
namespace {

class AdoptionTest : public MiningTest {
 protected:
  // Starts a miner listening at 127.0.0.1:19 and ends the client without stopping it; the
  // miner's pid, or 0 when it did not come up.
  pid_t LeaveAMinerRunning() {
    SetMode("run");
    Make();
    json config = Config();
    config["addr"] = "127.0.0.1:19";
    const pid_t pid = StartOk(config)["pid"].get<pid_t>();
    // This line comes from the child itself, so its exec is complete and its command line readable
    // before anything looks for it.
    if (!Eventually([&] { return LogHas("running"); })) return 0;
    // Destroying the manager leaves the child alive. StartOk has already noted the pid, so the
    // fixture's teardown still kills it.
    manager_.reset();
    return process::ProcessIsRunning(static_cast<uint32_t>(pid)) ? pid : 0;
  }
};

TEST_F(AdoptionTest, ARunningMinerIsAdoptedThroughThePidFileAfterARestartOfTheClient) {
  const pid_t pid = LeaveAMinerRunning();
  ASSERT_NE(pid, 0);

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
  // Config() asks for port 0 here, not the 19 the miner listens on: the wallet decides, and the
  // running miner is answered unchanged.
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ((*same)["pid"], pid);
  EXPECT_FALSE(manager_->StartCleanup(Config()).has_value());

  manager_->Stop();
  // Stop only sends the signal; the state changes when the restart loop finds the process gone.
  ASSERT_TRUE(Eventually([&] { return !Status()["running"].get<bool>(); }));
  s = Status();
  EXPECT_FALSE(s["adopted"].get<bool>());
  EXPECT_EQ(s["lastExitCode"], 0);
  EXPECT_EQ(s["lastStopByUser"], true);
  // Needs no wait of its own: RecordExits removes miner.pid under the same lock under which it
  // clears the running state.
  EXPECT_FALSE(fs::exists(App() / "miner.pid"));
}

// The start makes the manager apart while the window opens: a command asked meanwhile waits for
// the look for a running miner and answers with the miner it found.
TEST_F(AdoptionTest, ACommandAskedWhileTheManagerIsMadeApartWaitsAndAnswersTheAdoptedMiner) {
  const pid_t pid = LeaveAMinerRunning();
  ASSERT_NE(pid, 0);

  // Holds the manager's making back until the test has seen the command wait.
  std::promise<void> may_look;
  std::shared_future<void> looked = may_look.get_future().share();
  auto deferred = std::make_shared<DeferredManager>([this, looked] {
    looked.wait();
    MiningOptions o = Options();
    process::MinerStartup startup = process::AdoptRunningMiner(App().string(), *o.matcher);
    o.adopted = startup.adopted;
    o.logs = std::move(startup.logs);
    return std::make_shared<MiningManager>(std::move(o));
  });
  std::vector<Command> commands = MiningCommands([deferred] { return deferred->Get(); });
  auto status = std::find_if(commands.begin(), commands.end(),
                             [](const Command& c) { return c.name == "mining_status"; });
  ASSERT_NE(status, commands.end());
  auto answer = std::async(std::launch::async, [&] { return status->run(json::object()); });
  // Still waiting after 300 ms means the command did not answer without the manager. This must
  // stay an EXPECT: an ASSERT would return before set_value, and the destructor of `answer` would
  // then wait forever for the blocked command.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  may_look.set_value();
  auto s = answer.get();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE((*s)["adopted"].get<bool>());
  EXPECT_EQ((*s)["pid"], pid);

  // The seam goes through the same deferred manager, so it must see the adopted miner and be able
  // to stop it.
  std::unique_ptr<MiningSeam> seam = MiningSeamOf([deferred] { return deferred->Get(); });
  EXPECT_TRUE(seam->MiningRunning());
  seam->StopMining();
  ASSERT_TRUE(Eventually([&] { return !seam->MiningRunning(); }));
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
  // WaitFor also looks through events already recorded, including the first manager's, so the
  // predicate must fit this end alone. The code is 1 because no stop was pending when the miner
  // vanished.
  ASSERT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-status" && e.payload["running"] == false &&
           e.payload["adopted"] == false && e.payload["lastExitCode"] == 1;
  }));
}

}  // namespace
}  // namespace zelk::desktop::mining::testing
