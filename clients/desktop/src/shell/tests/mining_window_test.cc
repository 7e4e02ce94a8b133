// Mining from the mining page of the real window under Xvfb, used only through the lines that
// act as a person, against fakenet in node mode: the wallet chooses a data directory and a
// stake, registers, starts a real zelk-miner child of the program and sees it run and its
// status move, stops it; starts it again and quits the program while it mines: the exit dialog
// asks, and once answered the miner is stopped with the program (no process of it is left).
// The machine's disk may be smaller than the test network's floor: the test-mode floor of
// ZELK_DESKTOP_TEST_MIN_FREE_DISK stands in for it on both sides.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/node_net.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "clients/desktop/src/shell/tests/seeded_interface.h"
#include "platform/http/tests/ports.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The status card's heading while the miner runs, and once it has stopped.
constexpr const char* kRunning = R"(read ok "Status\nMining\n)";
constexpr const char* kStopped = R"(read ok "Status\nStopped\n)";
const std::string kOwnerKey = "5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d";

TEST(ShellMiningTest, AMinerStartedFromThePageRunsStopsAndEndsWithTheProgram) {
  TempHome home("mining");
  // The chain takes miners of a few GB: this machine's disk may hold less than its default.
  NodeNet net(home.Path(), {kOwnerKey}, /*miners=*/0,
              {{"storagev2", {{"params", {{"min_miner_capacity_bytes", "1000000000"}}}}}});
  ASSERT_TRUE(net.Start());
  std::string sealed;
  ASSERT_TRUE(SealKey(home, kOwnerKey, &sealed));

  const fs::path data_dir = home.Path() / "mining-data";
  fs::create_directories(data_dir);
  const std::string port = std::to_string(http::testing::PortForAChild());
  json state = OneWalletState(net.Gateway(), AddressOfKey(kOwnerKey));
  state["wallets"][0]["privateKey"] = "safe:" + sealed;
  state["selectedWalletId"] = "w1";
  // The miner's advanced settings, as a person set them earlier: a free port on loopback and
  // the node's chain RPC.
  state["mining"] = {{"addr", "127.0.0.1:" + port},
                     {"endpoint", "http://127.0.0.1:" + port},
                     {"dataDir", ""},
                     {"capacity", 1000000000},
                     {"stake", ""},
                     {"p2pListen", ""},
                     {"p2pPeers", ""},
                     {"chainRpc", net.ChainRpc()},
                     {"minerBin", ""}};
  const fs::path page = SeededInterface(home, ZELK_TEST_EMBEDDED_INDEX, state);
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()},
                               {"ZELK_DESKTOP_TIMEOUT_MS", "600000"},
                               {"ZELK_DESKTOP_FIND_MS", "60000"},
                               {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "1000000000"},
                               {"OSTREL_MINER_BIN", ZELK_MINER_BIN},
                               {"OSTREL_MINER_ALLOW_CUSTOM", "1"}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  const fs::path shots = fs::path(ZELK_TEST_ARTIFACTS) / "mining";
  fs::create_directories(shots);
  const auto shot = [&](const std::string& name) {
    app.Send("snapshot " + (shots / (name + ".png")).string());
    EXPECT_EQ(app.WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok") << name;
  };
  const auto fail_log = [&] {
    std::string shown;
    for (const std::string& l : app.Lines()) shown += l + "\n";
    return shown + ReadFile(home.DataDir() / "renderer-errors.log") + "\nminer:\n" +
           ReadFile(home.DataDir() / "miner.log") + "\n" + net.Logs();
  };

  // The data directory from the (answered) folder dialog, and a stake.
  ASSERT_EQ(app.Ask("click button Mining config", 90s), "click ok") << fail_log();
  ASSERT_EQ(app.Ask("choose-files " + json(data_dir.string()).dump()), "choose-files ok 1");
  ASSERT_EQ(app.Ask("click button Choose folder"), "click ok");
  ASSERT_TRUE(Printed(app, "chooser answered 1"));
  const std::string dir_field = "read textbox Data directory";
  EXPECT_EQ(ReadText(AskUntilHolds(app, dir_field, data_dir.string(), 30s)), data_dir.string());
  // A capacity of its own: the whole free disk, which the folder's choice proposes, moves with
  // what other programs write.
  ASSERT_EQ(app.Ask("click button GiB"), "click ok");
  ASSERT_EQ(app.Ask("type spinbutton Capacity 10"), "type ok");
  ASSERT_EQ(app.Ask("type spinbutton \"Stake (ZELK)\" 600"), "type ok");
  shot("01-configured");
  ASSERT_EQ(ClickUntilOk(app, "button Stake and register", 60s), "click ok") << fail_log();
  const std::string staked = AskUntilHolds(app, R"(read status "")",
                                           "Staked; the miner is registered on chain.", 90s);
  ASSERT_NE(staked.find("Staked; the miner is registered on chain."), std::string::npos)
      << staked << "\n" << fail_log();
  shot("02-staked");

  // Started from the mining page: a miner child of the program runs on the chosen folder.
  ASSERT_EQ(app.Ask("click button Mining"), "click ok");
  ASSERT_EQ(ClickUntilOk(app, "button Start mining", 60s), "click ok") << fail_log();
  const std::string running = AskUntilHolds(app, "read region Status", kRunning, 90s);
  if (running.find(kRunning) == std::string::npos) shot("03-not-running");
  ASSERT_NE(running.find(kRunning), std::string::npos)
      << running << "\n" << app.Ask(R"(read status "")") << "\n" << fail_log();
  // The process the page names is the miner on the chosen folder.
  const std::vector<int> first = ProcessesWith("-data " + data_dir.string());
  ASSERT_EQ(first.size(), 1u) << fail_log();
  EXPECT_EQ(Figure(running, "Process ID"), std::to_string(first[0])) << running;
  shot("03-running");
  // Its status moves as the miner works: the session's uptime counts.
  const std::string uptime = LineStarting(running, "Uptime ");
  ASSERT_NE(uptime, "") << running;
  const std::string later = AskUntil(
      app, "read region Status",
      [&](const std::string& a) { return LineStarting(a, "Uptime ") != uptime; }, 60s);
  EXPECT_NE(LineStarting(later, "Uptime "), uptime) << later;
  shot("04-status-moved");

  // Stopped from the page: the status says so, and the miner is gone.
  ASSERT_EQ(app.Ask("click button Stop"), "click ok");
  const std::string stopped = AskUntilHolds(app, "read region Status", kStopped, 60s);
  EXPECT_NE(stopped.find(kStopped), std::string::npos) << stopped << "\n" << fail_log();
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !ProcessesWith("-data " + data_dir.string()).empty() &&
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(200ms)) {
  }
  EXPECT_TRUE(ProcessesWith("-data " + data_dir.string()).empty());
  shot("05-stopped");

  // Started again, then the program quits while it mines: the exit dialog asks first.
  ASSERT_EQ(ClickUntilOk(app, "button Start mining", 60s), "click ok") << fail_log();
  const std::string again = AskUntilHolds(app, "read region Status", kRunning, 90s);
  ASSERT_NE(again.find(kRunning), std::string::npos) << again << "\n" << fail_log();
  const std::vector<process::ProcessIdentity> miner =
      IdentitiesOf(ProcessesWith("-data " + data_dir.string()));
  ASSERT_FALSE(miner.empty()) << fail_log();
  app.Send("quit");
  ASSERT_TRUE(app.WaitFor("exit-dialog", 30s)) << fail_log();
  std::this_thread::sleep_for(1s);  // the dialog's first paint
  app.Send("snapshot-screen " + (shots / "06-exit-dialog.png").string());
  EXPECT_EQ(app.WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok");
  app.Send("exit-answer yes");
  ASSERT_TRUE(app.WaitFor("exiting", 30s)) << fail_log();
  const auto stopped_line = app.WaitFor("stopped ", 60s, /*prefix=*/true);
  ASSERT_TRUE(stopped_line.has_value()) << fail_log();
  EXPECT_TRUE(stopped_line->starts_with("stopped asked=1 killed=0")) << *stopped_line;
  EXPECT_EQ(app.WaitExit(60s), 0);
  EXPECT_TRUE(ProcessesWith("-data " + data_dir.string()).empty()) << "a miner was left running";
  for (const auto& id : miner) EXPECT_FALSE(process::StillRunning(id)) << id.pid;
}

}  // namespace
}  // namespace zelk::desktop::testing
