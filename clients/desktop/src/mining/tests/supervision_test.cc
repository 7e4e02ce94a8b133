#include <poll.h>

#include "clients/desktop/src/mining/tests/mining_fixture.h"
#include "clients/desktop/src/process/miner_adoption.h"

namespace zelk::desktop::mining::testing {
namespace {

class SupervisionTest : public MiningTest {
 protected:
  bool IsStatus(const RecordingSink::Event& e) { return e.name == "mining-status"; }
};

TEST_F(SupervisionTest, AMinerThatKeepsDyingIsRestartedThreeTimesThenLeftStopped) {
  SetMode("exit 7");
  Make();
  StartOk(Config());
  // Four exits: three restarts, then none.
  ASSERT_TRUE(Eventually([&] { return LogHas("restarting mining node in 5s (attempt 3/3)"); }));
  ASSERT_TRUE(Eventually([&] {
    const json s = Status();
    return !s["running"].get<bool>() && !s["restartPending"].get<bool>() &&
           s["lastExitCode"] == 7 && LogCount("exiting 7") == 4;
  }));
  std::vector<std::string> logs = Logs();
  std::vector<std::string> supervision;
  for (const std::string& l : logs) {
    if (l.starts_with("restarting") || l == "mining node restarted") supervision.push_back(l);
  }
  EXPECT_EQ(supervision, (std::vector<std::string>{
                             "restarting mining node in 5s (attempt 1/3)", "mining node restarted",
                             "restarting mining node in 5s (attempt 2/3)", "mining node restarted",
                             "restarting mining node in 5s (attempt 3/3)", "mining node restarted"}));
  // Nothing more is scheduled after the fourth exit.
  std::this_thread::sleep_for(kRestartDelay + 1s);
  EXPECT_EQ(LogCount("exiting 7"), 4);
  EXPECT_FALSE(fs::exists(App() / "miner.pid"));
  // Each scheduled restart and each successful one announced the status.
  EXPECT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-status" && e.payload["restartPending"] == true &&
           e.payload["canStop"] == true && e.payload["running"] == false;
  }));
  EXPECT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-status" && e.payload["running"] == true && e.payload["lastExitCode"] == 7;
  }));
  // A stop renews the budget and answers the idle status.
  manager_->Stop();
  const json s = Status();
  EXPECT_FALSE(s["running"].get<bool>());
  EXPECT_FALSE(s["canStop"].get<bool>());
  EXPECT_EQ(s["pid"], nullptr);
  StartOk(Config());
  ASSERT_TRUE(Eventually([&] { return LogHas("restarting mining node in 5s (attempt 1/3)"); }));
  manager_->Stop();  // during the delay: the restart is abandoned silently
  std::this_thread::sleep_for(kRestartDelay + 1s);
  EXPECT_FALSE(Status()["restartPending"].get<bool>());
  EXPECT_FALSE(Status()["running"].get<bool>());
}

TEST_F(SupervisionTest, AStopThenAStartWithinTheGraceLeavesTheNewMinerAlive) {
  SetMode("run");
  Make();
  const pid_t first = StartOk(Config())["pid"].get<pid_t>();
  manager_->Stop();
  EXPECT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-status" && e.payload["stopping"] == true && e.payload["running"] == true;
  }));
  ASSERT_TRUE(Eventually([&] { return !Status()["running"].get<bool>(); }));
  EXPECT_EQ(Status()["lastExitCode"], 0);
  EXPECT_EQ(Status()["lastStopByUser"], true);
  EXPECT_EQ(Status()["startedAt"], 0);
  const pid_t second = StartOk(Config())["pid"].get<pid_t>();
  EXPECT_NE(first, second);
  std::this_thread::sleep_for(kStopGrace + 2s);
  EXPECT_TRUE(process::ProcessIsRunning(static_cast<uint32_t>(second)));
  EXPECT_TRUE(Status()["running"].get<bool>());
  EXPECT_FALSE(LogHas("ignored SIGTERM"));
}

TEST_F(SupervisionTest, AMinerIgnoringTheStopIsKilledAfterTheGrace) {
  SetMode("ignore-term");
  Make();
  StartOk(Config());
  ASSERT_TRUE(Eventually([&] { return LogHas("running"); }));
  manager_->Stop();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(Status()["running"].get<bool>());
  ASSERT_TRUE(Eventually([&] { return !Status()["running"].get<bool>(); }));
  EXPECT_TRUE(LogHas("mining node ignored SIGTERM for 5s; killing it"));
  EXPECT_EQ(Status()["lastExitCode"], 0);
  EXPECT_EQ(Status()["lastStopByUser"], true);
}

TEST_F(SupervisionTest, BytesThatAreNotUtf8DoNotStopTheOutputReader) {
  SetMode("bad-utf8");
  Make();
  StartOk(Config());
  ASSERT_TRUE(Eventually([&] { return LogHas("after the bad line"); }));
  EXPECT_TRUE(LogHas("before \xEF\xBF\xBD\xEF\xBF\xBD bytes"));
  EXPECT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-log" && e.payload == "after the bad line";
  }));
  EXPECT_TRUE(Status()["running"].get<bool>());
}

TEST_F(SupervisionTest, TheCleanupChildRunsOnceAndItsExitIsRecorded) {
  SetMode("exit 3");
  Make();
  auto r = manager_->StartCleanup(Config());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE((*r)["running"].get<bool>());
  ASSERT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-cleanup-status" && e.payload["running"] == false &&
           e.payload["lastExitCode"] == 3;
  }));
  EXPECT_TRUE(LogHas("starting mining cleanup: " SCRIPTED_MINER_PATH
                     " -cleanup-only -gateway http://127.0.0.1:1 -data " + Data().string() +
                     " -cleanup-idle 20s -key-stdin"));
  EXPECT_FALSE(fs::exists(App() / "miner.pid"));
  EXPECT_FALSE(fs::exists(Data() / "miner-owner.json"));
  // No miner was started and nothing restarts the clean-up.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(LogCount("exiting 3"), 1);
  EXPECT_FALSE(Status()["running"].get<bool>());

  // A stop with no clean-up child still announces the clean-up status.
  const size_t before = sink_.Count([](const RecordingSink::Event& e) { return e.name == "mining-cleanup-status"; });
  manager_->StopCleanup();
  EXPECT_EQ(sink_.Count([](const RecordingSink::Event& e) { return e.name == "mining-cleanup-status"; }), before + 1);
}

// Whether the peer of `fd` has closed, within `limit` (what it sent first is read and dropped).
bool PeerClosesWithin(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

TEST_F(SupervisionTest, AGoneManagerHasEndedItsStatusRequestAndCallsOutNoMore) {
  SetMode("ignore-term");
  Make();
  const pid_t pid = StartOk(Config())["pid"].get<pid_t>();
  ASSERT_TRUE(Eventually([&] { return LogHas("running"); }));
  manager_.reset();

  // The adopted miner's status is asked of a server that takes the request and never answers.
  const Listener server = ListenOnFreePort(INADDR_LOOPBACK);
  ASSERT_GE(server.fd, 0);
  const int listener = server.fd;
  MiningOptions o = Options();
  o.adopted = process::AdoptRunningMiner(App().string(), *o.matcher).adopted;
  ASSERT_TRUE(o.adopted.has_value());
  o.adopted->addr = "127.0.0.1:" + std::to_string(server.port);
  Make(std::move(o));
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  // A stop leaves its forced kill waiting out the grace.
  manager_->Stop();
  ASSERT_EQ(Status()["stopping"], true);

  manager_.reset();
  const size_t events = sink_.Events().size();
  const std::string log = ReadText(App() / "miner.log");
  // The request in flight was cut before the destructor returned (its timeout is 10 s).
  EXPECT_TRUE(PeerClosesWithin(conn, 2s));
  ::close(conn);
  ::close(listener);
  // Nothing more reaches the sink or miner.log, and the miner is left running.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sink_.Events().size(), events);
  EXPECT_EQ(ReadText(App() / "miner.log"), log);
  EXPECT_TRUE(process::ProcessIsRunning(static_cast<uint32_t>(pid)));
}

}  // namespace
}  // namespace zelk::desktop::mining::testing
