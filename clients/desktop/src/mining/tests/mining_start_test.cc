#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/mining/config/disk_lock.h"
#include "clients/desktop/src/mining/config/miner_args.h"
#include "clients/desktop/src/mining/config/validate_config.h"
#include "clients/desktop/src/mining/tests/mining_fixture.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/process_cmdline.h"

namespace zelk::desktop::mining::testing {

// A refusal as "<key> <values>: <text>" when it names its interface text, else its text.
std::string Refusal(const core::Error& e) {
  std::optional<json> said = SaidOf(e);
  if (!said) return e.Text();
  return (*said)["key"].get<std::string>() + " " + (*said)["values"].dump() + ": " + e.Text();
}
namespace {

class MiningStartTest : public MiningTest {};

TEST_F(MiningStartTest, RefusalsLeaveNothingStarted) {
  Make();
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    uint64_t free_bytes;
    std::string error;
  } cases[] = {
      {"wallet not unlocked", [](json& c) { c["minerAddress"] = "0x" + std::string(40, 'b'); },
       uint64_t{500} << 30,
       "min_err_need_wallet {}: choose a local wallet before starting to mine"},
      {"bad settings", [](json& c) { c["addr"] = "9090"; }, uint64_t{500} << 30, kListenMessage},
      {"empty listen address", [](json& c) { c["addr"] = " "; }, uint64_t{500} << 30,
       kListenMessage},
      {"empty gateway", [](json& c) { c["chainUrl"] = ""; }, uint64_t{500} << 30,
       "mining gateway must be http(s)"},
      {"gateway not http", [](json& c) { c["chainUrl"] = "ftp://gw"; }, uint64_t{500} << 30,
       "mining gateway must be http(s)"},
      {"main network floor", [](json& c) { c["network"] = "mainnet"; }, (uint64_t{2999} << 30) / 10,
       R"(min_err_disk_min {"free":"299.9 GiB","min":"300.0 GiB"}: free disk 299.9 GiB is below the mainnet mining floor of 300.0 GiB)"},
      {"Mainnet is the test network", [](json& c) { c["network"] = "Mainnet"; },
       (uint64_t{99} << 30),
       R"(min_err_disk_min {"free":"99.0 GiB","min":"100.0 GiB"}: free disk 99.0 GiB is below the testnet mining floor of 100.0 GiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = Config();
    c.change(config);
    free_bytes_ = c.free_bytes;
    auto r = manager_->Start(config);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Refusal(r.error()), c.error);
    EXPECT_FALSE(Status()["running"].get<bool>());
    EXPECT_FALSE(fs::exists(App() / "miner.pid"));
  }
  // 299.9 GiB is not enough for the main network, but is for the test network.
  free_bytes_ = (uint64_t{2999} << 30) / 10;
  json test_net = Config();
  StartOk(test_net);
  EXPECT_TRUE(Status()["running"].get<bool>());
}

TEST_F(MiningStartTest, TheKeyGoesOnlyToStandardInput) {
  SetMode("run");
  Make();
  json config = Config();
  config["capacity"] = "1000";
  config["stake"] = "1.5";
  const json status = StartOk(config);
  ASSERT_TRUE(status["running"].get<bool>());
  const pid_t pid = status["pid"].get<pid_t>();
  const fs::path seen = Home() / ("stdin-" + std::to_string(pid) + ".txt");
  EXPECT_TRUE(Eventually([&] { return ReadText(seen) == kKey; })) << ReadText(seen);

  // The exact command line, and no key in it.
  const std::vector<std::string> args = process::ReadCmdline(pid);
  EXPECT_EQ(args, (std::vector<std::string>{
                      SCRIPTED_MINER_PATH, "-gateway", "http://127.0.0.1:1", "-addr", "127.0.0.1:0",
                      "-data", Data().string(), "-endpoint", "http://127.0.0.1:0", "-capacity",
                      "1000", "-stake", "1500000000000000000", "-min-free-disk",
                      std::to_string(kTestnetFreeDiskFloor), "-upload-auth", "off", "-key-stdin"}));
  // The environment is the allowlist's entries, and no key.
  const std::string environ = ReadText("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_EQ(environ, "HOME=" + Home().string() + '\0' + "PATH=/usr/bin:/bin" + '\0' +
                         "ProgramData=" + (root_ / "pd").string() + '\0');
  const std::string bare_key = kKey.substr(2);
  EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/cmdline").find(bare_key), std::string::npos);
  EXPECT_EQ(environ.find(bare_key), std::string::npos);
  // Nor in the log, the log file, the pid file or any event.
  ASSERT_TRUE(Eventually([&] { return LogHas("running"); }));
  EXPECT_TRUE(LogHas("starting mining node: " SCRIPTED_MINER_PATH " -gateway http://127.0.0.1:1"));
  for (const std::string& line : Logs()) EXPECT_EQ(line.find(bare_key), std::string::npos) << line;
  EXPECT_EQ(ReadText(App() / "miner.log").find(bare_key), std::string::npos);
  const std::string pid_file = ReadText(App() / "miner.pid");
  EXPECT_EQ(pid_file.find(bare_key), std::string::npos);
  for (const auto& e : sink_.Events()) EXPECT_EQ(e.payload.dump().find(bare_key), std::string::npos);

  // The pid file in its written form, and the owner record.
  auto record = process::ParseMinerPidRecord(pid_file);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pid, static_cast<uint32_t>(pid));
  EXPECT_EQ(record->miner_address, kAddress);
  EXPECT_EQ(record->data_dir, Data().string());
  EXPECT_TRUE(pid_file.starts_with("{\"addr\":\"127.0.0.1:0\",\"dataDir\":")) << pid_file;
  EXPECT_NE(ReadText(Data() / "miner-owner.json").find(kAddress), std::string::npos);

  // A second start for the same wallet (in capitals) answers the status; another is refused.
  json again = Config();
  again["minerAddress"] = "0x" + std::string(40, 'A');
  auto same = manager_->Start(again);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ((*same)["pid"], pid);
  keys_.keys["0x" + std::string(40, 'c')] = kKey;
  again["minerAddress"] = "0x" + std::string(40, 'c');
  auto other = manager_->Start(again);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(Refusal(other.error()), "min_err_other_wallet_running {\"owner\":\"" + kAddress +
                                        "\"}: mining runs for " + kAddress +
                                        ": stop it before switching the address");
  auto cleanup = manager_->StartCleanup(Config());
  ASSERT_FALSE(cleanup.has_value());
  EXPECT_EQ(Refusal(cleanup.error()),
            "min_cleanup_stop_mining_first {}: mining runs: stop it before a clean-up");
}

TEST_F(MiningStartTest, ATakenPortMovesToTheNextFreeOne) {
  SetMode("run");
  Make();
  const Listener taken = ListenOnFreePort(INADDR_ANY);
  ASSERT_GE(taken.fd, 0);
  const int fd = taken.fd;
  const int port = taken.port;
  json config = Config();
  config["addr"] = ":" + std::to_string(port);
  const json status = StartOk(config);
  ::close(fd);
  const std::string addr = status["addr"].get<std::string>();
  ASSERT_NE(addr, ":" + std::to_string(port));
  ASSERT_TRUE(addr.starts_with(":"));
  const int chosen = std::stoi(addr.substr(1));
  EXPECT_GT(chosen, port);
  EXPECT_LE(chosen, port + 50);
  EXPECT_EQ(status["endpoint"], "http://localhost" + addr);
  EXPECT_TRUE(LogHas("监听端口被占用，已自动改用 " + addr + "；对外地址保持 http://localhost" + addr));
  // The child has run its own code (its command line is readable only once its exec is
  // complete).
  ASSERT_TRUE(Eventually([&] { return LogHas("running"); }));
  const auto args = process::ReadCmdline(status["pid"].get<pid_t>());
  ASSERT_GT(args.size(), 4u);
  EXPECT_EQ(args[3], "-addr");
  EXPECT_EQ(args[4], addr);
}

TEST_F(MiningStartTest, AChildThatCannotBeRecordedIsEnded) {
  SetMode("run");
  MiningOptions o = Options();
  pid_t spawned = 0;
  o.before_record = [&](pid_t pid) -> core::Status {
    spawned = pid;
    return core::Fail("recording failed");
  };
  Make(std::move(o));
  auto r = manager_->Start(Config());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "mining state poisoned");
  ASSERT_GT(spawned, 0);
  started_.push_back(spawned);
  EXPECT_FALSE(process::ProcessIsRunning(static_cast<uint32_t>(spawned)));
  EXPECT_FALSE(Status()["running"].get<bool>());
}

// A shard file of an earlier miner in `data`, and the owner record when `owner` is given.
void LeaveShards(const fs::path& data, const std::string& owner) {
  fs::create_directories(data / "shards" / "ab");
  std::ofstream(data / "shards" / "ab" / "0123.bin") << "shard";
  if (!owner.empty()) std::ofstream(data / "miner-owner.json") << R"({"minerAddress":")" + owner + R"("})";
}

TEST_F(MiningStartTest, ADataDirectoryOfAnotherMinerOrADiskThatCannotBeReadIsRefused) {
  const std::string other = "0x" + std::string(40, 'c');
  struct Case {
    const char* name;
    std::string owner;  // of the shards left in the folder; none: no shards
    bool free_space_fails;
    std::string error;
  } cases[] = {
      {"shards without an owner record", "", false,
       "min_err_datadir_unowned {\"dir\":\"" + Data().string() + "\"}: the mining data directory " +
           Data().string() + " holds shards but records no owner"},
      {"shards of another wallet", other, false,
       "min_err_datadir_foreign {\"dir\":\"" + Data().string() + "\",\"owner\":\"" + other +
           "\"}: the mining data directory " + Data().string() + " belongs to " + other +
           " and still holds its shards"},
      {"free space that cannot be read", "-", true, "disk space: statvfs: No such device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(Data(), ec);
    if (c.owner != "-") LeaveShards(Data(), c.owner);
    MiningOptions o = Options();
    if (c.free_space_fails) {
      o.free_space = [](const std::string&) -> core::Result<uint64_t> {
        return core::Fail("statvfs: No such device");
      };
    }
    Make(std::move(o));
    auto r = manager_->Start(Config());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Refusal(r.error()), c.error);
    EXPECT_FALSE(Status()["running"].get<bool>());
    EXPECT_FALSE(fs::exists(App() / "miner.pid"));
    // The folder is not claimed for this wallet.
    const std::string record = ReadText(Data() / "miner-owner.json");
    EXPECT_EQ(record.find(kAddress), std::string::npos) << record;
  }
  // The same folder with this wallet's own shards starts.
  std::error_code ec;
  fs::remove_all(Data(), ec);
  LeaveShards(Data(), kAddress);
  SetMode("run");
  Make();
  StartOk(Config());
  EXPECT_TRUE(Status()["running"].get<bool>());
}

// The refusals of the clean-up start: it never runs beside the miner, needs this wallet's key,
// an http(s) gateway, a folder holding no other wallet's shards and a disk no other miner uses.
TEST_F(MiningStartTest, CleanupRefusals) {
  const std::string other = "0x" + std::string(40, 'c');
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string owner;  // of shards left in the folder; empty: none; "-": none, a disk lock
    std::string error;
  } cases[] = {
      // No wallet can be unlocked under a text that is no address: the key is asked first.
      {"an address that is none", [](json& c) { c["minerAddress"] = "0x12"; }, "",
       "min_err_need_wallet {}: choose a local wallet before a clean-up"},
      {"a wallet that is not unlocked",
       [](json& c) { c["minerAddress"] = "0x" + std::string(40, 'b'); }, "",
       "min_err_need_wallet {}: choose a local wallet before a clean-up"},
      {"a gateway that is not http", [](json& c) { c["chainUrl"] = "ftp://gw"; }, "",
       "cleanup gateway must be http(s)"},
      {"no gateway", [](json& c) { c["chainUrl"] = ""; }, "", "cleanup gateway must be http(s)"},
      {"shards of another wallet", [](json&) {}, other,
       "min_cleanup_datadir_foreign {\"dir\":\"" + Data().string() + "\",\"owner\":\"" + other +
           "\"}: the mining data directory " + Data().string() + " belongs to " + other +
           ", and a clean-up removes this wallet's shards only"},
      {"shards without an owner record", [](json&) {}, "unrecorded",
       "min_cleanup_datadir_unowned {\"dir\":\"" + Data().string() +
           "\"}: the mining data directory " + Data().string() +
           " holds shards but records no owner"},
      {"a disk another miner uses", [](json&) {}, "-",
       "这块磁盘正在被另一个矿工使用（address zelk1other, pid " + std::to_string(::getpid())},
  };
  SetMode("exit 0");
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(Data(), ec);
    const fs::path lock = LockFileCandidates(VolumeRootForDataDir(Data().string()), Environment())[0];
    fs::remove(lock, ec);
    if (c.owner == "-") {
      fs::create_directories(lock.parent_path());
      std::ofstream(lock) << R"({"volume_root":"/","data_dir":"/elsewhere","pid":)" +
                                 std::to_string(::getpid()) + R"(,"address":"zelk1other"})";
    } else if (!c.owner.empty()) {
      LeaveShards(Data(), c.owner == "unrecorded" ? "" : c.owner);
    }
    json config = Config();
    c.change(config);
    auto r = manager_->StartCleanup(config);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Refusal(r.error()).substr(0, c.error.size()), c.error) << r.error().Text();
    EXPECT_FALSE(manager_->CleanupStatus()["running"].get<bool>());
    EXPECT_FALSE(LogHas("starting mining cleanup"));
    fs::remove(lock, ec);
  }
}

// A clean-up takes the settings the miner takes (a peer list that is no list of multiaddrs
// refuses it), needs no free-space floor (it only removes shards), and a second start while one
// runs answers that run's status instead of starting another.
TEST_F(MiningStartTest, CleanupTakesLowFreeSpaceRefusesBadPeersAndAnswersARunningOne) {
  SetMode("run");
  Make();
  json bad = Config();
  bad["p2pPeers"] = "not-a-multiaddr";
  auto refused = manager_->StartCleanup(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), kP2pPeersMessage);
  EXPECT_FALSE(manager_->CleanupStatus()["running"].get<bool>());
  free_bytes_ = uint64_t{1} << 20;
  auto first = manager_->StartCleanup(Config());
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_TRUE((*first)["running"].get<bool>());
  ASSERT_TRUE((*first)["pid"].is_number());
  auto second = manager_->StartCleanup(Config());
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_TRUE((*second)["running"].get<bool>());
  EXPECT_EQ((*second)["pid"], (*first)["pid"]);
  // One child only: each scripted miner leaves the key it read in a file of its pid.
  ASSERT_TRUE(Eventually([&] {
    return fs::exists(Home() / ("stdin-" + std::to_string((*first)["pid"].get<int>()) + ".txt"));
  }));
  int children = 0;
  for (const auto& entry : fs::directory_iterator(Home())) {
    if (entry.path().filename().string().starts_with("stdin-")) ++children;
  }
  EXPECT_EQ(children, 1);
}

// A miner that ended by itself and waits for its automatic restart blocks both starts until
// it is stopped.
TEST_F(MiningStartTest, APendingRestartRefusesBothStartsUntilTheStop) {
  SetMode("exit 7");
  Make();
  StartOk(Config());
  ASSERT_TRUE(Eventually([&] { return Status()["restartPending"].get<bool>(); }));
  struct Case {
    const char* name;
    std::function<core::Result<json>()> start;
    std::string error;
  } cases[] = {
      {"mining start", [&] { return manager_->Start(Config()); },
       "min_err_restart_pending {}: the miner waits to restart by itself: stop mining first"},
      {"clean-up start", [&] { return manager_->StartCleanup(Config()); },
       "min_cleanup_stop_mining_first {}: mining runs: stop it before a clean-up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.start();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Refusal(r.error()), c.error);
  }
  EXPECT_TRUE(Status()["restartPending"].get<bool>());
  EXPECT_FALSE(manager_->CleanupStatus()["running"].get<bool>());
  manager_->Stop();
  EXPECT_FALSE(Status()["restartPending"].get<bool>());
  SetMode("run");
  StartOk(Config());
  EXPECT_TRUE(Status()["running"].get<bool>());
}

TEST_F(MiningStartTest, ADiskWhoseLockNamesARunningMinerIsRefused) {
  SetMode("run");
  Make();
  // What a miner running on this volume writes (its pid: here this test process, which runs).
  const fs::path lock = LockFileCandidates(VolumeRootForDataDir(Data().string()), Environment())[0];
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << R"({"volume_root":"/","data_dir":"/elsewhere","pid":)" +
                             std::to_string(::getpid()) + R"(,"address":"zelk1other"})";
  auto r = manager_->Start(Config());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("这块磁盘正在被另一个矿工使用（address zelk1other, pid " +
                                  std::to_string(::getpid()) + ", data directory /elsewhere）"),
            std::string::npos)
      << r.error().Text();
  EXPECT_FALSE(Status()["running"].get<bool>());
}

}  // namespace
}  // namespace zelk::desktop::mining::testing
