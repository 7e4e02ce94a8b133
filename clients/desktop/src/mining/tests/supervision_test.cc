#include <poll.h>

#include "clients/desktop/src/mining/mining_state.h"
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

// A restart whose program can no longer be started is logged with "restart failed:", ends the
// pending restart and forgets the launch, so nothing tries again; the status says so.
TEST_F(SupervisionTest, ARestartThatCannotStartTheProgramIsReportedAndNotTriedAgain) {
  const fs::path program = root_ / "bin" / "miner";
  fs::create_directories(program.parent_path());
  fs::copy_file(SCRIPTED_MINER_PATH, program);
  fs::permissions(program, fs::perms::owner_all);
  SetMode("exit 7");
  Make();
  json config = Config();
  config["minerBin"] = program.string();
  StartOk(config);
  ASSERT_TRUE(Eventually([&] { return LogHas("restarting mining node in 5s (attempt 1/3)"); }));
  fs::remove(program);
  ASSERT_TRUE(Eventually([&] { return LogHas("restart failed: "); }));
  std::string failure;
  for (const std::string& l : Logs()) {
    if (l.starts_with("restart failed: ")) failure = l;
  }
  EXPECT_GT(failure.size(), std::string("restart failed: ").size()) << failure;
  ASSERT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-status" && e.payload["restartPending"] == false &&
           e.payload["running"] == false && e.payload["lastExitCode"] == 7;
  }));
  const json s = Status();
  EXPECT_FALSE(s["restartPending"].get<bool>());
  EXPECT_FALSE(s["canStop"].get<bool>());
  // Nothing is scheduled again, even once the program is back.
  fs::copy_file(SCRIPTED_MINER_PATH, program);
  std::this_thread::sleep_for(kRestartDelay + 1s);
  EXPECT_EQ(LogCount("exiting 7"), 1);
  EXPECT_EQ(LogCount("mining node restarted"), 0);
  EXPECT_FALSE(fs::exists(App() / "miner.pid"));
}

// The status keeps the last 80 lines, oldest first; the log file and the events get every one.
TEST_F(SupervisionTest, TheStatusKeepsTheLastEightyLines) {
  SetMode("lines 100");
  Make();
  StartOk(Config());
  ASSERT_TRUE(Eventually([&] { return LogHas("line 100"); }));
  const std::vector<std::string> logs = Logs();
  ASSERT_EQ(logs.size(), kLogRingLines);
  std::vector<std::string> want;
  for (int i = 21; i <= 100; ++i) want.push_back("line " + std::to_string(i));
  EXPECT_EQ(logs, want);
  const std::string file = ReadText(App() / "miner.log");
  EXPECT_NE(file.find("line 1\n"), std::string::npos);
  EXPECT_NE(file.find("line 100\n"), std::string::npos);
  EXPECT_EQ(sink_.Count([](const RecordingSink::Event& e) {
              return e.name == "mining-log" && e.payload.get<std::string>().starts_with("line ");
            }),
            100u);
}

// The status poller announces the miner's reachability and peer id only when they change.
TEST_F(SupervisionTest, TheStatusPollerAnnouncesOnlyChanges) {
  const Listener free = ListenOnFreePort(INADDR_LOOPBACK);
  ASSERT_GT(free.port, 0);
  ::close(free.fd);
  auto status = [&](const std::string& text) { std::ofstream(Home() / "status.json") << text; };
  status(R"({"reachability":"direct","peer_id":"12D3KooWA"})");
  SetMode("status");
  Make();
  json config = Config();
  config["addr"] = "127.0.0.1:" + std::to_string(free.port);
  StartOk(config);
  auto statuses = [&] {
    return sink_.Count([](const RecordingSink::Event& e) { return e.name == "mining-status"; });
  };
  ASSERT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    return e.name == "mining-status" && e.payload["reachability"] == "direct";
  }));
  struct Step {
    const char* name;
    std::string status;  // what the miner answers from now on
    std::string reachability;
    size_t announcements;  // of the status, at the polls that follow
  } steps[] = {
      {"the same answer again", R"({"reachability":"direct","peer_id":"12D3KooWA"})", "direct", 0},
      {"an answer that is no JSON", "not json", "direct", 0},
      {"another reachability", R"({"reachability":"relay","peer_id":"12D3KooWA"})", "relay", 1},
      {"another peer id only", R"({"reachability":"relay","peer_id":"12D3KooWB"})", "relay", 1},
      {"an answer that is no object", "[1,2]", "", 1},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    const size_t before = statuses();
    status(st.status);
    if (st.announcements > 0) {
      ASSERT_TRUE(Eventually([&] { return statuses() > before; }));
    }
    // At least one more poll passes.
    std::this_thread::sleep_for(kStatusPollPeriod + 1s);
    EXPECT_EQ(statuses() - before, st.announcements);
    EXPECT_EQ(Status()["reachability"], st.reachability);
  }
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
