/*
 * Runs the whole daemon inside the test process against a fake gateway, a recording upload service
 * and idle duties, and judges it by its exit status, its log and what the recorders saw. Tests of
 * a running miner start RunDaemonWith on a second thread, poll until it has reached the wanted
 * point, cancel the shared stop context and then read the results. Tests of a refused start call
 * it directly, since it returns 1 by itself, and check the last log line. The fixture owns
 * everything the daemon's callbacks refer to, so it has to outlive the run.
 */
#include "cmd/zelk-miner/daemon/daemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "cmd/zelk-miner/cli/tests/captured_io.h"
#include "cmd/zelk-miner/core/tests/fake_gateway_client.h"
#include "cmd/zelk-miner/daemon/tests/idle_duties.h"
#include "cmd/zelk-miner/daemon/tests/volume_lock_home.h"
#include "cmd/zelk-miner/intake/intake_routes.h"
#include "cmd/zelk-miner/store/volume_lock.h"
#include "platform/os/volume_root.h"

namespace zelk::miner {
namespace {

using std::chrono::seconds;

constexpr const char* kOwnerHex = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";  // key 1
// Put after a count of whole tokens it gives the amount in wei: "600" followed by these zeros is
// 600 tokens.
const std::string kZeros18 = "000000000000000000";

// An HTTP service that records its calls and serves until shut down.
// What the daemon did with its upload service. The fixture owns it, since the daemon frees
// the service itself when it ends, before the test reads what happened.
struct UploadServiceRecord {
  // A plain string, written before listens is incremented. A test that has seen listens above 0
  // can therefore read it from its own thread.
  std::string listened_on;
  std::atomic<int> listens{0}, shutdowns{0};
  Context stopped;
};

// Keeps only a reference to the record, so the counts can still be read after the daemon has
// destroyed the service.
class RecordingUploadService : public UploadService {
 public:
  explicit RecordingUploadService(UploadServiceRecord& record) : r_(record) {}
  core::Status ListenAndServe(const std::string& addr) override {
    r_.listened_on = addr;
    r_.listens++;
    // Blocks as a real server would until Shutdown() cancels the context. The return without error
    // is what ServeUploadWithRetry takes as the end, where a failure would make it listen again.
    r_.stopped.Wait();
    return {};
  }
  core::Status Shutdown(std::chrono::steady_clock::time_point) override {
    r_.shutdowns++;
    r_.stopped.Cancel();
    return {};
  }

 private:
  UploadServiceRecord& r_;
};

// Partial clean-up that records whether its loop ever started.
class RecordingPartials : public PartialCleanup {
 public:
  core::Result<int> CleanupPartialShards(const std::string&) override { return 0; }
  void CleanupPartialsLoop(const Context& ctx, const std::string&, Duration, Duration) override {
    // Counted before the wait, so a loop that was started shows even if it is stopped at once. The
    // wait ends with the context, which lets the worker's thread be joined.
    loops++;
    ctx.Wait();
  }
  std::atomic<int> loops{0};
};

struct DaemonFixture {
  DaemonFixture() {
    // The process id keeps test processes running side by side apart. Fixtures within one process
    // share the path, one after the other, and each removes it when it ends.
    dir = std::filesystem::temp_directory_path() / ("daemon-test-" + std::to_string(::getpid()));
    testing::KeepVolumeLocksIn(dir);
    cfg.gateway = "http://gw/";
    // 63 zeros and a 1 make the 64 hex digits of the private key 1, whose address is kOwnerHex;
    // the gateway answers below are registered under that address.
    cfg.key = std::string(63, '0') + "1";
    cfg.data = dir.string();
    cfg.addr = "127.0.0.1:0";
    cfg.endpoint = "https://miner.example";
    cfg.upload_auth = "off";
    // Turns off the free-disk floor, the clamp and the chain minimum, so the declared 400 GB does
    // not depend on the disk of the machine that runs the test.
    cfg.min_free_disk = 0;
    cfg.capacity = 400'000'000'000;
    // Millisecond delays keep any retry from slowing the tests.
    cfg.reconnect_initial = std::chrono::milliseconds(1);
    cfg.reconnect_max = std::chrono::milliseconds(2);
    gateway->Answer("http://gw/status", 200, R"({"chain_id":"zelk-testnet-v2"})");
    gateway->Answer("http://gw/params", 200, "{}");
    gateway->Answer(std::string("http://gw/miners/") + kOwnerHex + "/rewards", 200,
                    R"({"claimable_wei":"0"})");
    io = captured.Io();
    // Replaces the captured writer with one that takes mu, because the daemon's threads log while
    // the test may be reading the text through Log().
    io.write_stderr = [this](std::string_view b) {
      std::lock_guard lock(mu);
      captured.err.append(b);
    };
  }
  ~DaemonFixture() { std::filesystem::remove_all(dir); }

  // The callbacks capture this fixture, and partials, gateway and stop are shared with it, so a
  // test can steer and inspect the daemon from outside. Tests may replace a member of the result
  // before they pass it on.
  DaemonServices Services() {
    DaemonServices s;
    auto log = [this](std::string_view l) { io.Log(l); };
    s.chain = NewChainClients(log);
    s.volume_locks = NewVolumeLocks(log, [](int) {});
    s.partials = partials;
    s.disks = NewDiskGuards(log);
    s.p2p = NewShardNetwork(log, NewIntakeRoutes(), NewKadDiscovery(), ShardNetworkTimings{});
    s.legacy = NewLegacyImport(log);
    s.duties = std::make_shared<testing::IdleDuties>();
    s.new_upload_server = [this](Miner&, const BuildInfo&) {
      // Set only when the daemon builds its upload service, so a null server after the run proves
      // that the start-up was refused before that point.
      server = &record;
      return std::make_unique<RecordingUploadService>(record);
    };
    // One fake stands in for the three HTTP clients, so a single table of answers serves the
    // gateway reads and the transaction lookups.
    s.gateway_http = gateway;
    s.miner_http = gateway;
    s.tx_http = gateway;
    s.stop = stop;
    // Without signal handlers the stop context is the tests' way to end the daemon, and the test
    // process keeps its own handling of SIGINT and SIGTERM.
    s.handle_signals = false;
    return s;
  }
  std::string Log() {
    std::lock_guard lock(mu);
    return captured.err;
  }

  std::filesystem::path dir;
  Config cfg;
  std::shared_ptr<testing::FakeHttpClient> gateway = std::make_shared<testing::FakeHttpClient>();
  std::shared_ptr<RecordingPartials> partials = std::make_shared<RecordingPartials>();
  std::shared_ptr<Context> stop = std::make_shared<Context>();
  UploadServiceRecord record;
  std::atomic<UploadServiceRecord*> server{nullptr};
  testing::CapturedIo captured;
  ProgramIo io;
  std::mutex mu;
};

TEST(DaemonTest, RegisteredMinerStartsServesAndDrains) {
  DaemonFixture f;
  // An active record with 600 tokens is above the 500 the miner declares, so the start-up needs
  // neither a registration nor a top-up transaction.
  f.gateway->Answer(std::string("http://gw/miners/") + kOwnerHex, 200,
                    R"({"status":"active","stake_wei":"600)" + kZeros18 + R"("})");
  auto done = std::async(std::launch::async, [&] { return RunDaemonWith(f.cfg, f.io, f.Services()); });
  // Polls for up to 500 times 10 ms, 5 seconds. Both conditions are needed: the server is set when
  // the service is built, which is before ListenAndServe is called on it.
  for (int i = 0; i < 500 && (f.server.load() == nullptr || f.server.load()->listens == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(f.server.load(), nullptr);
  EXPECT_EQ(f.server.load()->listened_on, "127.0.0.1:0");
  f.stop->Cancel();
  // A bounded wait, so a drain that hangs is reported as a failure before get() could block on it.
  ASSERT_EQ(done.wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(f.server.load()->shutdowns, 1);
  const std::string log = f.Log();
  for (const char* want :
       {"upload authorization mode: off", "GB); declaring capacity 400.0 GB, stake "
                                          "500000000000000000000 wei",
        "miner cosmos1", " active endpoint=https://miner.example capacity=400000000000 stake=",
        "mining status: healthy (active, eligible, not slashed)",
        "upload/shard service starting on 127.0.0.1:0 (bind failures retry automatically)",
        " (one miner per volume)\n", " (one miner per volume, across all users)\n",
        "shutting down"}) {
    SCOPED_TRACE(want);
    EXPECT_NE(log.find(want), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("register miner:"), std::string::npos) << log;
  // The private key must not show up anywhere in the log.
  EXPECT_EQ(log.find(f.cfg.key), std::string::npos);
}

TEST(DaemonTest, TheDialAllowanceGoesToTheRepairDutyAndIsPrinted) {
  // The empty flag is the default without an allowance. The second one starts with a space, which
  // the parser has to accept and the printed line has to drop.
  for (const char* flag : {"", " 198.18.16.0/20, fd00::/8"}) {
    SCOPED_TRACE(flag);
    DaemonFixture f;
    f.gateway->Answer(std::string("http://gw/miners/") + kOwnerHex, 200,
                      R"({"status":"active","stake_wei":"600)" + kZeros18 + R"("})");
    f.cfg.dial_allow = flag;
    // Replaces the fixture's duties with an object the test holds itself, so it can read the
    // settings the repair duty was given.
    auto duties = std::make_shared<testing::IdleDuties>();
    DaemonServices services = f.Services();
    services.duties = duties;
    auto done = std::async(std::launch::async, [&] { return RunDaemonWith(f.cfg, f.io, services); });
    // Waits up to 20 seconds for the repair duty to receive its settings. Stopping the daemon
    // earlier could end it before the duty was started.
    for (int i = 0; i < 2000 && !duties->Repair(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.stop->Cancel();
    ASSERT_EQ(done.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    const auto repair = duties->Repair();
    ASSERT_TRUE(repair.has_value());
    const std::string log = f.Log();
    const std::string printed =
        "dial guard: repair fetches may also dial 198.18.16.0/20, fd00::/8 (-dial-allow)\n";
    if (*flag == '\0') {
      EXPECT_TRUE(repair->dial_allow.empty());
      EXPECT_EQ(log.find("dial guard:"), std::string::npos) << log;
      continue;
    }
    ASSERT_EQ(repair->dial_allow.size(), 2u);
    EXPECT_TRUE(repair->dial_allow[0].Contains(*encoding::IpAddress::Parse("198.18.31.9")));
    EXPECT_FALSE(repair->dial_allow[0].Contains(*encoding::IpAddress::Parse("198.18.32.1")));
    EXPECT_TRUE(repair->dial_allow[1].Contains(*encoding::IpAddress::Parse("fd00::9")));
    EXPECT_NE(log.find(printed), std::string::npos) << log;
  }
}

TEST(DaemonTest, UnregisteredMinerStopsWhenItsAccountIsUnknown) {
  DaemonFixture f;  // no miner record and no account: the gateway answers 404
  // Called on the test's own thread: a refused start-up returns without the stop context being
  // cancelled.
  EXPECT_EQ(RunDaemonWith(f.cfg, f.io, f.Services()), 1);
  const std::string log = f.Log();
  EXPECT_NE(log.find("register miner: account lookup: 404 Not Found\n"), std::string::npos)
      << log;
  EXPECT_EQ(f.server.load(), nullptr);
}

// Each case spoils one setting of a configuration that would otherwise start, and expects exit
// status 1 before the upload service is built or the partial clean-up loop runs.
TEST(DaemonTest, StopsBeforeAnyWorkerOrListener) {
  struct Case {
    std::string name;
    std::function<void(Config&)> set;
    std::string want;
  } cases[] = {
      {"bad repair-min-reward", [](Config& c) { c.repair_min_reward = "-5"; },
       "invalid -repair-min-reward \"-5\": expected a non-negative decimal wei amount"},
      {"bad repair-min-reward with repair off",
       [](Config& c) {
         // The reward text is checked even with repair switched off, so a mistyped value does not
         // stay hidden until repair is turned on.
         c.repair = false;
         c.repair_min_reward = "12abc";
       },
       "invalid -repair-min-reward \"12abc\": expected a non-negative decimal wei amount"},
      {"bad stake", [](Config& c) { c.stake = "1.5"; },
       "invalid -stake \"1.5\": expected a decimal wei amount"},
      {"reconnect window",
       [](Config& c) {
         c.reconnect_initial = seconds(5);
         c.reconnect_max = seconds(1);
       },
       "reconnect window: reconnect max 1s is below initial 5s"},
      {"quic without listen", [](Config& c) { c.p2p_quic = true; },
       "p2p: -p2p-quic requires -p2p-listen"},
      {"bad key", [](Config& c) { c.key = "xyz"; }, "tx client: miner key must be 32-byte hex"},
      {"dial allowance of everything", [](Config& c) { c.dial_allow = "0.0.0.0/0"; },
       "invalid -dial-allow: dial allowance 0.0.0.0/0: it holds unspecified, loopback or "
       "broadcast addresses"},
      {"dial allowance of public addresses",
       [](Config& c) { c.dial_allow = "198.18.16.0/20,8.8.0.0/16"; },
       "invalid -dial-allow: dial allowance 8.8.0.0/16: it is not inside one blocked network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonFixture f;
    // The miner is answered as registered, so only the altered setting can be the reason for the
    // refusal.
    f.gateway->Answer(std::string("http://gw/miners/") + kOwnerHex, 200,
                      R"({"status":"active","stake_wei":"600)" + kZeros18 + R"("})");
    c.set(f.cfg);
    EXPECT_EQ(RunDaemonWith(f.cfg, f.io, f.Services()), 1);
    const std::string log = f.Log();
    // Matching the end of the log shows that the reason is the last thing written; the leading
    // space separates it from whatever the logger puts in front.
    EXPECT_TRUE(log.ends_with(" " + c.want + "\n")) << log;
    EXPECT_EQ(f.server.load(), nullptr);
    EXPECT_EQ(f.partials->loops, 0);
    EXPECT_EQ(log.find("upload/shard service starting"), std::string::npos);
  }
}

// Takes one of the two volume locks under another miner's name first, then expects the daemon to
// refuse. No miner record is answered, so the lock has to be checked before registration, or the
// log would end with the account lookup error instead.
TEST(DaemonTest, AVolumeLockHeldByAnotherMinerStops) {
  for (bool machine_wide : {false, true}) {
    SCOPED_TRACE(machine_wide ? "machine-wide" : "per-user");
    DaemonFixture f;
    auto root = os::VolumeRootOf(f.cfg.data);
    ASSERT_TRUE(root.has_value());
    auto other = machine_wide ? AcquireMachineVolumeLock(*root, "/elsewhere", "cosmos1other")
                              : AcquireVolumeLock("/elsewhere", "cosmos1other");
    ASSERT_TRUE(other.has_value()) << other.error().Text();
    EXPECT_EQ(RunDaemonWith(f.cfg, f.io, f.Services()), 1);
    const std::string log = f.Log();
    EXPECT_TRUE(log.ends_with(" miner volume: volume " + *root +
                              " is already used by the miner for cosmos1other (pid " +
                              std::to_string(::getpid()) +
                              ", data /elsewhere); run one miner per volume: stop it first or "
                              "move this miner to another disk: volume lock held by another "
                              "process\n"))
        << log;
    EXPECT_EQ(f.server.load(), nullptr);
  }
}

// A miner whose home and machine-wide folders are not this one's (another HOME, a container)
// shares only the data directory with it: the lock inside the directory refuses the second.
TEST(DaemonTest, AMinerOnTheSameDataDirectoryWithAnotherHomeStops) {
  DaemonFixture f;
  auto root = os::VolumeRootOf(f.cfg.data);
  ASSERT_TRUE(root.has_value());
  // Only the lock in the data directory is taken here, so the per-user and machine-wide locks are
  // free and cannot cause the refusal.
  auto other = AcquireDataDirLock(f.cfg.data, *root, "cosmos1other");
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  EXPECT_EQ(RunDaemonWith(f.cfg, f.io, f.Services()), 1);
  const std::string log = f.Log();
  EXPECT_TRUE(log.ends_with(" miner volume: volume " + *root +
                            " is already used by the miner for cosmos1other (pid " +
                            std::to_string(::getpid()) + ", data " + f.cfg.data +
                            "); run one miner per volume: stop it first or move this miner to "
                            "another disk: volume lock held by another process\n"))
      << log;
  EXPECT_EQ(f.server.load(), nullptr);
}

TEST(DaemonTest, WithoutTheMachineWideLockTheMinerWarnsAndRuns) {
  DaemonFixture f;
  ::setenv("ProgramData", "/proc/zelk-no-such-folder", 1);
  f.gateway->Answer(std::string("http://gw/miners/") + kOwnerHex, 200,
                    R"({"status":"active","stake_wei":"600)" + kZeros18 + R"("})");
  auto done = std::async(std::launch::async, [&] { return RunDaemonWith(f.cfg, f.io, f.Services()); });
  for (int i = 0; i < 500 && (f.server.load() == nullptr || f.server.load()->listens == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reaching the listener shows that the missing lock did not stop the start-up; the exit status 0
  // below confirms a normal end.
  f.stop->Cancel();
  ASSERT_EQ(done.wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  const std::string log = f.Log();
  // As Go's MkdirAll does, the error names the first folder that could not be made.
  EXPECT_NE(log.find("WARN: machine-wide volume lock unavailable (create the volume lock "
                     "directory: mkdir /proc/zelk-no-such-folder: no such file or directory)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("); only the per-user lock applies, so another user on this machine could "
                     "mine the same volume\n"),
            std::string::npos);
  // The failure may appear only as the warning above, not under this other prefix.
  EXPECT_EQ(log.find("machine volume lock: "), std::string::npos);
}

// Mode names are case-sensitive, so "Enforce" is unknown, while "enforce" is known but needs a
// chain RPC address. The gateway has no miner record here, so both refusals must come before
// registration.
TEST(DaemonTest, UploadAuthModes) {
  struct Case {
    std::string mode, chain_rpc, want;
  } cases[] = {
      {"Enforce", "", "upload-auth: unknown mode \"Enforce\" (want off, shadow or enforce)"},
      {"enforce", "",
       "upload-auth=enforce requires -chain-rpc: the miner cannot verify the intent owner or "
       "Agent Key otherwise"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    DaemonFixture f;
    f.cfg.upload_auth = c.mode;
    f.cfg.chain_rpc = c.chain_rpc;
    EXPECT_EQ(RunDaemonWith(f.cfg, f.io, f.Services()), 1);
    EXPECT_TRUE(f.Log().ends_with(" " + c.want + "\n")) << f.Log();
  }
}

// A legacy data directory that cannot be read stops the start-up before the miner serves.
TEST(DaemonTest, AnUnreadableLegacyDirectoryStops) {
  DaemonFixture f;
  // Registration has to succeed here, so that the start-up gets as far as the import. The "old"
  // folder is never created, which makes reading its blocks folder fail.
  f.gateway->Answer(std::string("http://gw/miners/") + kOwnerHex, 200,
                    R"({"status":"active","stake_wei":"600)" + kZeros18 + R"("})");
  f.cfg.import_dir = (f.dir / "old").string();
  EXPECT_EQ(RunDaemonWith(f.cfg, f.io, f.Services()), 1);
  EXPECT_TRUE(f.Log().ends_with(" legacy import: read " + f.cfg.import_dir +
                                "/blocks: No such file or directory\n"))
      << f.Log();
  EXPECT_EQ(f.server.load(), nullptr);
}

}  // namespace
}  // namespace zelk::miner
