// `scripts/run desktop` as a person runs it, under Xvfb with the program's test mode: the local
// network (fakenet in node mode and three registered miners) comes up, the window opens on its
// overview with the chain's height moving and three miners, and it can mine there out of the box;
// however the run ends (the window closed, Ctrl-C, a process of the network dying) no process it
// started is left and its folder is gone. Without a display, or with an option it cannot take, it
// says so and starts nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/node_net.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "clients/desktop/src/shell/tests/ui_texts.h"
#include "platform/core/sanitizers.h"
#include "platform/http/tests/ports.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kRun = fs::path(ZELK_SOURCE_DIR) / "scripts" / "run";

// A shell command's exit status and what it printed on both outputs.
std::pair<int, std::string> Output(const std::string& command) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Shell(const fs::path& p) { return "'" + p.string() + "'"; }

bool Alive(int pid) {
  const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// One `scripts/run desktop --no-build` in a temporary folder of the test's own (TMPDIR), with
// the program in test mode reading the lines this test sends.
class LocalRun {
 public:
  // `args` after "desktop --no-build".
  explicit LocalRun(const std::string& name, std::vector<std::string> args = {})
      : home_(name), tmp_(home_.Path() / "tmp") {
    fs::create_directories(tmp_);
    shots_ = fs::path(ZELK_TEST_ARTIFACTS) / "local-run";
    fs::create_directories(shots_);
    args.insert(args.begin(), {"desktop", "--no-build"});
    // The window's miner listens on ports of this run's own (test mode gives its settings them
    // in place of the defaults'), so that no other run's miner is in the way.
    app_ = std::make_unique<AppProcess>(
        home_.Path(),
        std::map<std::string, std::string>{{"BUILD_DIR", ZELK_BUILD_DIR},
                                           {"TMPDIR", tmp_.string()},
                                           {"ZELK_DESKTOP_TIMEOUT_MS", "600000"},
                                           {"ZELK_DESKTOP_FIND_MS", "30000"},
                                           {"ZELK_DESKTOP_TEST_MINER_LISTEN", "127.0.0.1:" + miner_port_},
                                           {"ZELK_DESKTOP_TEST_MINER_P2P_LISTEN",
                                            "/ip4/127.0.0.1/tcp/" + miner_p2p_port_}},
        std::move(args), kRun);
  }
  // A run a failed check left running is ended as Ctrl-C ends it, so that it stops what it
  // started; only then is it killed.
  ~LocalRun() {
    if (app_ && !app_->Exited() && !app_->WaitExit(0ms)) {
      ::kill(app_->Pid(), SIGINT);
      (void)app_->WaitExit(90s);
    }
  }
  LocalRun(const LocalRun&) = delete;
  LocalRun& operator=(const LocalRun&) = delete;

  AppProcess& App() { return *app_; }
  const TempHome& Home() const { return home_; }
  const std::string& MinerPort() const { return miner_port_; }
  const std::string& MinerP2pPort() const { return miner_p2p_port_; }
  const Texts& T() const { return t_; }

  // The run's own folder under TMPDIR ("" before it made one).
  fs::path Folder() const {
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with("zelk-desktop-run.")) return entry.path();
    }
    return {};
  }

  // Waits for the window on the overview; the processes of the run then.
  ::testing::AssertionResult Opened() {
    if (!app_->WaitFor("loaded zelk-app://localhost/index.html", 240s)) {
      return ::testing::AssertionFailure() << "the window never loaded its page";
    }
    if (ClickUntilOk(*app_, "button " + Q(t_.Nav("dashboard")), 90s) != "click ok") {
      return ::testing::AssertionFailure() << "no overview";
    }
    folder_ = Folder();
    started_ = Descendants(app_->Pid());
    return ::testing::AssertionSuccess();
  }

  void Shot(const std::string& name) {
    app_->Send("snapshot-page " + (shots_ / (name + ".png")).string());
    EXPECT_EQ(app_->WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok") << name;
  }

  // After the run's end: nothing it started runs, its folder is gone.
  void ExpectNothingLeft() {
    ASSERT_FALSE(folder_.empty());
    EXPECT_GT(started_.size(), 5u) << "fakenet, three miners and the window";
    for (int pid : started_) {
      EXPECT_FALSE(Alive(pid)) << pid << " ("
                               << ReadFile("/proc/" + std::to_string(pid) + "/cmdline")
                               << ") outlived the run";
    }
    EXPECT_TRUE(ProcessesWith(folder_.string()).empty()) << "a process of the run's folder runs";
    EXPECT_FALSE(fs::exists(folder_)) << folder_;
  }

  const fs::path& RunFolder() const { return folder_; }

 private:
  Texts t_{"en"};
  TempHome home_;
  fs::path tmp_;
  std::string miner_port_ = std::to_string(http::testing::PortForAChild());
  std::string miner_p2p_port_ = std::to_string(http::testing::PortForAChild());
  fs::path shots_;
  fs::path folder_;
  std::set<int> started_;
  std::unique_ptr<AppProcess> app_;
};

TEST(LocalRunTest, WithoutADisplayOrWithAWrongOptionItSaysSoAndStartsNothing) {
  TempHome home("local-run-refused");
  const std::string tmp = (home.Path() / "tmp").string();
  fs::create_directories(tmp);
  const std::string env = "cd " + Shell(ZELK_SOURCE_DIR) +
                          " && BUILD_DIR=" + Shell(ZELK_BUILD_DIR) + " TMPDIR=" + Shell(tmp) + " ";
  {
    auto [status, out] = Output(env + "DISPLAY= WAYLAND_DISPLAY= scripts/run desktop --no-build");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("no display to open the window on"), std::string::npos) << out;
  }
  {
    auto [status, out] = Output(env + "scripts/run desktop --no-build --profil " + Shell(tmp));
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("unrecognized arguments: --profil"), std::string::npos) << out;
  }
  {
    auto [status, out] = Output(env + "scripts/run desktop --no-build --profile " + Shell(kRun));
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("is not a folder"), std::string::npos) << out;
  }
  EXPECT_TRUE(fs::is_empty(tmp)) << "a refused run made a folder";
  // The program itself refuses a start option it cannot take before it opens anything.
  for (const auto& [args, says] : std::vector<std::pair<std::string, std::string>>{
           {"--gateway ftp://127.0.0.1:1", "--gateway \"ftp://127.0.0.1:1\" is not an http(s) URL"},
           {"--gateway http://127.0.0.1:1 --min-free-disk lots", "is not a whole number of bytes"},
           {"--min-free-disk 1000", "only with a --gateway on 127.0.0.1"},
           {"--network http://127.0.0.1:1", "unknown option \"--network\""}}) {
    auto [status, out] =
        Output("XDG_DATA_HOME=" + Shell(home.Path()) + " " + Shell(ZELK_DESKTOP_BIN) + " " + args);
    EXPECT_EQ(status, 2) << args << ": " << out;
    EXPECT_NE(out.find("zelk_desktop: "), std::string::npos) << out;
    EXPECT_NE(out.find(says), std::string::npos) << out;
  }
}

TEST(LocalRunTest, TheWindowShowsTheLocalChainAndClosingItEndsEverything) {
  if (zelk::core::kThreadSanitizer) GTEST_SKIP() << kWindowFreezesUnderThreadSanitizer;
  TempHome kept("local-run-profile");
  const fs::path profile = kept.Path() / "profile";
  LocalRun run("local-run-close", {"--profile", profile.string()});
  ASSERT_TRUE(run.Opened());
  AppProcess& app = run.App();
  const Texts& t = run.T();
  // The overview: the local chain's height moves, its three miners are listed.
  const auto height = [&](const std::string& a) {
    const std::string h = Figure(a, t("dash_height"));
    return h.find_first_not_of("0123456789") == std::string::npos && !h.empty() ? std::stol(h)
                                                                                : -1L;
  };
  const auto miners = [&](const std::string& a) { return Figure(a, t("dash_miners")); };
  const std::string first = AskUntil(
      app, R"(read main "")",
      [&](const std::string& a) { return height(a) > 0 && miners(a) == "3"; }, 60s);
  ASSERT_GT(height(first), 0) << first;
  EXPECT_EQ(miners(first), "3") << first;
  run.Shot("01-overview");
  const std::string later = AskUntil(
      app, R"(read main "")", [&](const std::string& a) { return height(a) > height(first); }, 30s);
  EXPECT_GT(height(later), height(first)) << later;
  // The person closes the window: the run ends by itself, with nothing left but the profile
  // asked for, which holds the program's data.
  app.Send("close");
  EXPECT_EQ(app.WaitExit(120s), 0);
  run.ExpectNothingLeft();
  EXPECT_TRUE(fs::is_directory(profile / ".local" / "share" / "network.zelk.desktop")) << profile;
}

TEST(LocalRunTest, ItMinesOutOfTheBoxAndCtrlCStopsTheWindowsMinerToo) {
  if (zelk::core::kThreadSanitizer) GTEST_SKIP() << kWindowFreezesUnderThreadSanitizer;
  LocalRun run("local-run-mining");
  ASSERT_TRUE(run.Opened());
  AppProcess& app = run.App();
  const Texts& t = run.T();
  // A wallet from a new phrase, coins from the local faucet.
  ASSERT_EQ(app.Ask("click button " + Q(t.Nav("wallets"))), "click ok");
  EXPECT_EQ(app.Ask("type textbox " + Q(t("wallet_name_field")) + " Main"), "type ok");
  ASSERT_EQ(ClickUntilOk(app, "button " + Q(t("wallet_create_button")), 30s), "click ok");
  ASSERT_EQ(ClickUntilOk(app, "button " + Q(t("wallet_faucet_button")), 60s), "click ok");
  const auto balance = [&](const std::string& a) { return Figure(a, t("wallet_balance")); };
  const std::string funded = AskUntil(
      app, R"(read main "")", [&](const std::string& a) { return balance(a) == "1000 ZELK"; }, 60s);
  ASSERT_EQ(balance(funded), "1000 ZELK") << funded;
  // A folder, a capacity and a stake; registered; started from the mining page. The machine
  // needs only the local chain's floor of free disk, not the public networks'.
  const fs::path data_dir = run.Home().Path() / "mining-data";
  fs::create_directories(data_dir);
  ASSERT_EQ(app.Ask("click button " + Q(t.Nav("miningconfig"))), "click ok");
  ASSERT_EQ(app.Ask("choose-files " + Q(data_dir.string())), "choose-files ok 1");
  ASSERT_EQ(app.Ask("click button " + Q(t("min_pick_dir"))), "click ok");
  ASSERT_TRUE(Printed(app, "chooser answered 1"));
  ASSERT_EQ(app.Ask("click button GiB"), "click ok");
  ASSERT_EQ(app.Ask("type spinbutton " + Q(t("min_capacity_label")) + " 5"), "type ok");
  ASSERT_EQ(app.Ask("type spinbutton " + Q(t("min_stake_label")) + " 600"), "type ok");
  ASSERT_EQ(ClickUntilOk(app, "button " + Q(t("min_stake_action")), 60s), "click ok");
  const std::string staked = AskUntilHolds(app, R"(read status "")", t("min_stake_done"), 90s);
  ASSERT_NE(staked.find(t("min_stake_done")), std::string::npos) << staked;
  ASSERT_EQ(app.Ask("click button " + Q(t.Nav("mining"))), "click ok");
  ASSERT_EQ(ClickUntilOk(app, "button " + Q(t("min_start")), 60s), "click ok");
  const std::string mining =
      "read ok " + json(t("min_node_title") + "\n" + t("min_running") + "\n").dump();
  const std::string heading = mining.substr(0, mining.size() - 1);
  const std::string running =
      AskUntilHolds(app, "read region " + Q(t("min_node_title")), heading, 90s);
  if (running.find(heading) == std::string::npos) run.Shot("03-not-mining");
  ASSERT_NE(running.find(heading), std::string::npos) << running << "\n"
                                                      << app.Ask(R"(read status "")");
  run.Shot("03-mining");
  const std::vector<int> miner = ProcessesWith("-data " + data_dir.string());
  ASSERT_EQ(miner.size(), 1u);
  EXPECT_EQ(ProcessesWith(" -addr 127.0.0.1:" + run.MinerPort() + " "), miner);
  EXPECT_EQ(ProcessesWith(" -p2p-listen /ip4/127.0.0.1/tcp/" + run.MinerP2pPort() + " "), miner);

  // Ctrl-C: the run stops the window, the miner the window started, the network.
  ASSERT_EQ(::kill(app.Pid(), SIGINT), 0);
  EXPECT_EQ(app.WaitExit(120s), 0);
  EXPECT_TRUE(ProcessesWith("-data " + data_dir.string()).empty()) << "the window's miner runs on";
  EXPECT_FALSE(Alive(miner[0]));
  run.ExpectNothingLeft();
}

TEST(LocalRunTest, AProcessOfTheNetworkDyingEndsTheRun) {
  if (zelk::core::kThreadSanitizer) GTEST_SKIP() << kWindowFreezesUnderThreadSanitizer;
  LocalRun run("local-run-dying");
  ASSERT_TRUE(run.Opened());
  const std::vector<int> fakenet = ProcessesWith((run.RunFolder() / "genesis.json").string());
  ASSERT_EQ(fakenet.size(), 1u);
  ASSERT_EQ(::kill(fakenet[0], SIGKILL), 0);
  EXPECT_EQ(run.App().WaitExit(120s), 1);
  run.ExpectNothingLeft();
}

}  // namespace
}  // namespace zelk::desktop::testing
