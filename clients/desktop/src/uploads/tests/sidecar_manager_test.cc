// The sidecar manager over a stand-in sidecar: one start for concurrent uploads, reuse, a new
// sidecar for another gateway or after the old one ended by itself, the readiness deadline,
// the start errors, the stop, and what the child is given (its token only in its
// environment, never on its command line or in the log).
#include <future>
#include <regex>

#include "clients/desktop/src/uploads/sidecar_log.h"
#include "clients/desktop/src/uploads/tests/sidecar_fixture.h"

namespace zelk::desktop::uploads::testing {
namespace {

// Two threads call Ensure at once and a third call follows. Equal ports and tokens, one started-
// record and an unchanged pid together show that one process served all three calls.
TEST_F(SidecarTest, StartsOnceForConcurrentUploadsAndReusesTheRunningSidecar) {
  SidecarOptions o = Options();
  // The child's environment is compared as a whole further down, so these five entries are the
  // filter's cases: HTTP_PROXY and no_proxy pass, while the empty https_proxy, the mixed-case
  // Http_Proxy and the unrelated ZELK_DESKTOP_SECRET are dropped.
  o.env["HTTP_PROXY"] = "http://proxy.example:3128";
  o.env["no_proxy"] = "localhost";
  o.env["https_proxy"] = "";
  o.env["Http_Proxy"] = "http://odd.example";
  o.env["ZELK_DESKTOP_SECRET"] = "not for the child";
  UploadSidecarManager manager(o);

  // std::launch::async gives each call its own thread. A deferred call would run inside get(), one
  // after the other, and the two would not overlap.
  auto first = std::async(std::launch::async, [&] { return manager.Ensure("http://gw.example"); });
  auto second = std::async(std::launch::async, [&] { return manager.Ensure("http://gw.example"); });
  core::Result<SidecarEndpoint> a = first.get(), b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(a->port, b->port);
  EXPECT_EQ(a->token, b->token);
  // 48 lowercase hex digits are 24 bytes.
  EXPECT_TRUE(std::regex_match(a->token, std::regex("[0-9a-f]{48}"))) << a->token;
  EXPECT_EQ(StartedCount(), 1);
  const pid_t pid = manager.ChildPid().value();

  auto again = manager.Ensure("http://gw.example");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->port, a->port);
  EXPECT_EQ(manager.ChildPid(), pid);
  EXPECT_EQ(StartedCount(), 1);

  // Parsing reports bad text as a discarded value rather than by throwing, and a record that does
  // not appear in time gives null; the is_object check stops both before the lookups below.
  const json started = Started(pid);
  ASSERT_TRUE(started.is_object());
  // The sidecar takes its port itself; the manager learns it from the listening line below.
  EXPECT_EQ(started["args"], json({"upload-sidecar", "-gateway", "http://gw.example",
                                   "-http-listen", "127.0.0.1:0"}));
  // Whole-object equality also fails on a variable that should not have been passed. The parent
  // pid is this test's own, since the manager runs inside the test process.
  EXPECT_EQ(started["env"], json({{"HOME", Home().string()},
                                  {"PATH", "/usr/bin:/bin"},
                                  {"HTTP_PROXY", "http://proxy.example:3128"},
                                  {"no_proxy", "localhost"},
                                  {"OSTREL_UPLOAD_SIDECAR_TOKEN", a->token},
                                  {"OSTREL_UPLOAD_SIDECAR_PARENT_PID", std::to_string(::getpid())}}));
  // Looked at from both sides: the child's own record of its command line, with NULs turned into
  // spaces, and the live /proc entry read from here.
  EXPECT_EQ(started["cmdline"].get<std::string>().find(a->token), std::string::npos);
  EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/cmdline").find(a->token),
            std::string::npos);

  // Both output streams reach the log, a line with bytes that are not UTF-8 included (and the
  // line after it: the pump goes on); the token never does.
  const fs::path log = App() / "upload-sidecar.log";
  ASSERT_TRUE(Eventually([&] {
    return ReadText(log).find("upload-sidecar listening on 127.0.0.1:" + std::to_string(a->port)) !=
           std::string::npos;
  })) << ReadText(log);
  EXPECT_NE(ReadText(log).find("stub \xEF\xBF\xBD\xEF\xBF\xBD starting\n"), std::string::npos)
      << ReadText(log);
  EXPECT_EQ(ReadText(log).find(a->token), std::string::npos);
}

TEST_F(SidecarTest, AnotherGatewayReplacesTheSidecar) {
  UploadSidecarManager manager(Options());
  auto a = manager.Ensure("http://gw.example");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  const pid_t first = manager.ChildPid().value();
  // Compared byte for byte: a change of case is another gateway.
  auto b = manager.Ensure("http://GW.example");
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  const pid_t second = manager.ChildPid().value();
  EXPECT_NE(second, first);
  EXPECT_NE(b->token, a->token);
  // Replacement must also end the old process, which may take a moment, so its end is polled for
  // up to 10 s.
  EXPECT_TRUE(Ends(first));
  EXPECT_TRUE(process::ProcessIsRunning(static_cast<uint32_t>(second)));
  // The recorded arguments leave out the program name: index 0 is "upload-sidecar", 1 is
  // "-gateway" and 2 its value.
  EXPECT_EQ(Started(second)["args"][2], "http://GW.example");
}

TEST_F(SidecarTest, ASidecarThatEndedByItselfIsReplacedNotReused) {
  UploadSidecarManager manager(Options());
  Script({{"mode", "serve"}, {"exit_after_ms", 1500}});
  auto a = manager.Ensure("http://gw.example");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  const pid_t first = manager.ChildPid().value();
  ASSERT_TRUE(Ends(first));  // its idle exit

  // Without this the replacement would read the old script and end itself after 1500 ms too.
  Script({{"mode", "serve"}});
  auto b = manager.Ensure("http://gw.example");
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_NE(manager.ChildPid(), first);
  EXPECT_NE(b->token, a->token);
  // Records outlive their processes, so the count covers the ended sidecar and its replacement.
  EXPECT_EQ(StartedCount(), 2);
}

TEST_F(SidecarTest, ASidecarThatNeverAnswersFailsAfterEightSecondsAndIsKilled) {
  // A silent sidecar, one that exits at once and one that serves /health but never names its
  // port, side by side: all run to the deadline.
  struct Run {
    const char* mode;
    fs::path home;
    std::future<core::Result<SidecarEndpoint>> result;
    std::unique_ptr<UploadSidecarManager> manager;
  };
  std::vector<Run> runs;
  for (const char* mode : {"silent", "exit", "unnamed"}) {
    Run r{mode, root_ / (std::string("home-") + mode), {}, nullptr};
    fs::create_directories(r.home);
    std::ofstream(r.home / "stub.json") << json{{"mode", mode}}.dump();
    SidecarOptions o = Options();
    o.env["HOME"] = r.home.string();
    r.manager = std::make_unique<UploadSidecarManager>(o);
    // Moved, because a future and a unique_ptr cannot be copied. The managers stay at their heap
    // addresses when the vector grows.
    runs.push_back(std::move(r));
  }
  // Read before the first launch, so a run that waits out its deadline cannot measure less than 8
  // s. Side by side the three take about 8 s instead of 24.
  const auto start = std::chrono::steady_clock::now();
  for (Run& r : runs) {
    r.result = std::async(std::launch::async,
                          [m = r.manager.get()] { return m->Ensure("http://gw.example"); });
  }
  // The silent one runs while it waits.
  ASSERT_TRUE(Eventually([&] { return runs[0].manager->ChildPid().has_value(); }));
  // Kept now, because ChildPid is empty once Ensure has failed, and the pid is needed at the end
  // to see that the process is gone.
  const pid_t silent = *runs[0].manager->ChildPid();
  for (Run& r : runs) {
    SCOPED_TRACE(r.mode);
    core::Result<SidecarEndpoint> got = r.result.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "upload sidecar did not become ready");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_FALSE(r.manager->ChildPid().has_value());
  }
  EXPECT_TRUE(Ends(silent));
}

// The cases hold the edges of the port: 1 and 65535 are taken, 0 and 65536 refused, the latter not
// wrapped to 0 in 16 bits. Text before the phrase, such as a timestamp, is accepted; characters
// after the digits are not.
TEST(SidecarListenLineTest, OnlyALoopbackListeningLineNamesThePort) {
  const struct {
    const char* line;
    std::optional<uint16_t> port;
  } cases[] = {
      {"upload-sidecar listening on 127.0.0.1:41234", 41234},
      {"2026/12/17 02:44:21 upload-sidecar listening on 127.0.0.1:1", 1},
      {"upload-sidecar listening on 127.0.0.1:65535", 65535},
      {"upload-sidecar listening on 127.0.0.1:65536", std::nullopt},
      {"upload-sidecar listening on 127.0.0.1:0", std::nullopt},
      {"upload-sidecar listening on 127.0.0.1:", std::nullopt},
      {"upload-sidecar listening on 127.0.0.1:80x", std::nullopt},
      {"upload-sidecar listening on 127.0.0.1:0000080", std::nullopt},
      {"upload-sidecar listening on 0.0.0.0:8080", std::nullopt},
      {"upload-sidecar listening on [::1]:8080", std::nullopt},
      {"stub starting", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ListeningPort(c.line), c.port);
  }
  // The first listening line counts; a later one does not move the port.
  SidecarListenWatch watch;
  // A deadline of now makes WaitPort answer at once: nothing while no line has been seen, and
  // below the port already learnt.
  EXPECT_EQ(watch.WaitPort(std::chrono::steady_clock::now()), std::nullopt);
  watch.See("noise");
  watch.See("upload-sidecar listening on 127.0.0.1:5000");
  watch.See("upload-sidecar listening on 127.0.0.1:6000");
  EXPECT_EQ(watch.WaitPort(std::chrono::steady_clock::now()), 5000);
}

TEST_F(SidecarTest, StartErrorsLeaveNoProcess) {
  // A file created by ofstream has no execute permission. It exists, so the search for a program
  // accepts it and the failure comes at the spawn, unlike the missing path in the first case.
  const fs::path not_executable = root_ / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::function<void(SidecarOptions&)> edit;
    std::string error;
  } cases[] = {
      {"no program", [](SidecarOptions& o) { o.shipped = {"/nonexistent/zelk-miner"}; },
       "no upload sidecar binary"},
      {"a custom program without the permission",
       [](SidecarOptions& o) {
         // The path itself would work; what is absent is OSTREL_MINER_ALLOW_CUSTOM. Emptying
         // shipped leaves nothing to fall back on, so the refusal shows in the error.
         o.env["OSTREL_MINER_BIN"] = STUB_SIDECAR_PATH;
         o.shipped = {};
       },
       "no upload sidecar binary"},
      {"a relative custom program",
       [](SidecarOptions& o) {
         o.env["OSTREL_MINER_BIN"] = "zelk-miner";
         o.env["OSTREL_MINER_ALLOW_CUSTOM"] = "1";
         o.shipped = {};
       },
       "no upload sidecar binary"},
      {"no data folder", [](SidecarOptions& o) { o.app_dir.clear(); },
       "upload sidecar app data dir: app data dir is not known"},
      {"a program that cannot run",
       [&](SidecarOptions& o) { o.shipped = {not_executable.string()}; },
       "upload sidecar spawn failed: Permission denied"},
      // A token of zeros would let any local process upload through the sidecar.
      {"a random source that fails",
       [](SidecarOptions& o) { o.random = [](std::span<uint8_t>) { return false; }; },
       "upload sidecar token: random source failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options for each case, so one edit does not carry into the next.
    SidecarOptions o = Options();
    c.edit(o);
    UploadSidecarManager manager(o);
    auto got = manager.Ensure("http://gw.example");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_FALSE(manager.ChildPid().has_value());
  }
  EXPECT_EQ(StartedCount(), 0);

  // An allowed custom program is used, and the shipped one is not needed.
  SidecarOptions o = Options();
  o.env["OSTREL_MINER_BIN"] = STUB_SIDECAR_PATH;
  o.env["OSTREL_MINER_ALLOW_CUSTOM"] = "1";
  o.shipped = {};
  UploadSidecarManager manager(o);
  auto got = manager.Ensure("http://gw.example");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
}

TEST_F(SidecarTest, AStartThatFailsKeepsTheRunningSidecar) {
  SidecarOptions o = Options();
  const fs::path program = root_ / "sidecar";
  fs::copy_file(STUB_SIDECAR_PATH, program);
  o.shipped = {program.string()};
  UploadSidecarManager manager(o);
  auto a = manager.Ensure("http://gw.example");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  const pid_t pid = manager.ChildPid().value();
  // On Linux a running process outlives the removal of its file, so the first sidecar goes on
  // while a new start finds no program.
  fs::remove(program);
  // The other gateway calls for a new sidecar. That start fails, and the old one must still be
  // running afterwards, so it may not be stopped before its successor has started.
  auto b = manager.Ensure("http://other.example");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), "no upload sidecar binary");
  EXPECT_EQ(manager.ChildPid(), pid);
  // The program is still gone here, so success with the same token can come only from reuse.
  auto c = manager.Ensure("http://gw.example");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->token, a->token);
}

TEST_F(SidecarTest, StopKillsTheSidecarWithoutWaiting) {
  UploadSidecarManager manager(Options());
  // Stop before any start has no child to kill and must leave the manager usable for the Ensure
  // below.
  manager.Stop();
  EXPECT_FALSE(manager.ChildPid().has_value());
  EXPECT_EQ(StartedCount(), 0);
  ASSERT_TRUE(manager.Ensure("http://gw.example").has_value());
  const pid_t pid = manager.ChildPid().value();
  manager.Stop();
  // The manager forgets the child as soon as Stop returns, while the process itself may take a
  // little longer to end and is polled for.
  EXPECT_FALSE(manager.ChildPid().has_value());
  EXPECT_TRUE(Ends(pid));
  // Stop is not final: the next Ensure starts a new process, even for the same gateway.
  ASSERT_TRUE(manager.Ensure("http://gw.example").has_value());
  EXPECT_NE(manager.ChildPid(), pid);
}

}  // namespace
}  // namespace zelk::desktop::uploads::testing
