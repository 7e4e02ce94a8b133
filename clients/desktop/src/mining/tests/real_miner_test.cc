// The desktop starts, watches and stops the real zelk-miner on the fake network, through the
// dispatcher's commands as the web interface calls them.
#include <future>

#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/task_pool.h"
#include "clients/desktop/src/mining/mining_commands.h"
#include "clients/desktop/src/mining/tests/mining_fixture.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/http/tests/ports.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"

namespace zelk::desktop::mining::testing {
namespace {

// Sets up a fake network where the miner's wallet is already active and staked, and sends commands
// through a Dispatcher so that the whole path from command to real process is covered.
class RealMinerTest : public MiningTest {
 protected:
  void SetUp() override {
    // FromHex gets the key without its first two characters. The address is derived from the key,
    // so the key store, the fake network and the config all refer to one wallet.
    auto key = eth::PrivateKey::FromHex(kKey.substr(2));
    ASSERT_TRUE(key.has_value());
    address_ = eth::LowerHex(eth::AddressOf(*key));
    keys_.keys[address_] = kKey;
    net_.SetChainId("zelk-testnet-v2");
    net_.SetMiner(address_, {{"status", "active"}, {"stake_wei", "500000000000000000000"}});
    net_.SetRewards(address_, {{"claimable_wei", "0"}});
    ASSERT_TRUE(servers_.Start().has_value());
  }

  MiningOptions RealOptions() {
    MiningOptions o = Options();
    // Replaces the fixture's choice of miner with the real binary; the other options stay as the
    // fixture sets them.
    o.shipped_miners = {ZELK_MINER_PATH};
    // The free disk this machine has is below the real floors; the floor's own checks are
    // covered with an injected free-space reading.
    o.mainnet_free_disk_floor = 0;
    o.testnet_free_disk_floor = 0;
    return o;
  }

  json RealConfig(int port) const {
    return {{"minerAddress", address_},
            {"dataDir", Data().string()},
            {"chainUrl", servers_.Url(fakenet::Service::kGateway)},
            {"addr", "[::1]:" + std::to_string(port)},
            {"capacity", "1000000000"}};
  }

  // Calls a command as the page does and waits for its answer.
  core::Result<json> Call(Dispatcher& d, const std::string& name, const json& args) {
    // The answer may come from another thread, so a promise carries it back. A command that stays
    // silent for kWait becomes a failed Result instead of hanging the test.
    std::promise<core::Result<json>> answer;
    auto done = answer.get_future();
    EXPECT_TRUE(d.Dispatch(name, args, [&](core::Result<json> r) { answer.set_value(std::move(r)); }));
    if (done.wait_for(kWait) != std::future_status::ready) return core::Fail("no answer");
    return done.get();
  }

  fakenet::FakeNet net_;
  // Holds on to net_, so it must be declared after it: members are built in this order and
  // destroyed in reverse.
  fakenet::FakeServers servers_{net_};
  std::string address_;
};

TEST_F(RealMinerTest, TheDesktopStartsWatchesAndStopsARealMiner) {
  auto manager = std::make_shared<MiningManager>(RealOptions());
  TaskPool pool(2);
  // Functions handed over by the dispatcher run at once on the calling thread, as the test has no
  // event loop to post them to.
  Dispatcher dispatcher(pool, [](std::function<void()> f) { f(); });
  for (Command& c : MiningCommands(manager)) ASSERT_TRUE(dispatcher.Install(std::move(c)).has_value());

  const int port = http::testing::PortForAChild();
  auto started = Call(dispatcher, "mining_start", {{"config", RealConfig(port)}});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  ASSERT_TRUE((*started)["running"].get<bool>());
  const pid_t pid = (*started)["pid"].get<pid_t>();
  started_.push_back(pid);
  EXPECT_EQ((*started)["addr"], "[::1]:" + std::to_string(port));
  EXPECT_EQ((*started)["endpoint"], "http://[::1]:" + std::to_string(port));

  // The poller asks the miner where it listens, [::1], and announces what it reports.
  ASSERT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) {
    // A running status alone could come from the start itself; a non-empty reachability shows that
    // a poll of the miner has been answered.
    return e.name == "mining-status" && e.payload["running"] == true &&
           !e.payload["reachability"].get<std::string>().empty();
  })) << [&] {
    // Evaluated only when the wait fails, to put the miner's own log lines in the failure message.
    std::string logs;
    for (const auto& l : manager->Status()["logs"]) logs += l.get<std::string>() + "\n";
    return logs;
  }();
  EXPECT_TRUE(sink_.WaitFor([](const RecordingSink::Event& e) { return e.name == "mining-log"; }));
  auto status = Call(dispatcher, "mining_status", json::object());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["pid"], pid);
  // The miner read its key from standard input: it runs for the wallet the key belongs to,
  // and the key appears in none of its arguments.
  EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/cmdline").find(kKey.substr(2)),
            std::string::npos);

  // Another miner on this disk is refused: the running one holds the volume lock.
  {
    // The second manager has its own app directory, sink, port and data directory, so the disk is
    // what it still shares with the first and the refusal must come from that.
    MiningOptions o = RealOptions();
    o.app_dir = (root_ / "app2").string();
    RecordingSink other_sink;
    o.events = &other_sink;
    MiningManager second(std::move(o));
    json config = RealConfig(http::testing::PortForAChild());
    config["dataDir"] = (root_ / "data2").string();
    auto refused = second.Start(config);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().Text().starts_with("这块磁盘正在被另一个矿工使用（")) << refused.error().Text();
    // The refusal names the process that holds the lock, here the miner started above.
    EXPECT_NE(refused.error().Text().find("pid " + std::to_string(pid)), std::string::npos);
  }

  auto stopped = Call(dispatcher, "mining_stop", json::object());
  ASSERT_TRUE(stopped.has_value());
  // The stop answers while the miner is still shutting down, which is why the end of the process
  // is polled for below.
  EXPECT_EQ((*stopped)["stopping"], true);
  ASSERT_TRUE(Eventually([&] {
    auto s = Call(dispatcher, "mining_status", json::object());
    // A failed call counts as "not yet" and is tried again.
    return s && (*s)["running"] == false;
  }));
  auto after = Call(dispatcher, "mining_status", json::object());
  EXPECT_EQ((*after)["lastExitCode"], 0);
  EXPECT_EQ((*after)["lastStopByUser"], true);
  EXPECT_FALSE(process::ProcessIsRunning(static_cast<uint32_t>(pid)));
  // Exit code 0 does not prove a clean end, since a miner killed after the grace is also recorded
  // with 0 in the supervision tests. The missing log line is what shows that SIGTERM was enough.
  for (const auto& line : (*after)["logs"]) {
    EXPECT_EQ(line.get<std::string>().find("ignored SIGTERM"), std::string::npos);
  }
}

TEST_F(RealMinerTest, TheSynchronousCommandsAnswerForMissingPaths) {
  auto manager = std::make_shared<MiningManager>(RealOptions());
  TaskPool pool(1);
  Dispatcher dispatcher(pool, [](std::function<void()> f) { f(); });
  for (Command& c : MiningCommands(manager)) ASSERT_TRUE(dispatcher.Install(std::move(c)).has_value());

  auto info = Call(dispatcher, "mining_data_dir_info", {{"input", json::object()}});
  ASSERT_TRUE(info.has_value());
  // The text comparison works because nlohmann::json keeps object keys sorted. An empty input
  // gives the testnet directory under the app directory.
  EXPECT_EQ(info->dump(), R"({"blocked":false,"dir":")" + (App() / "miner" / "testnet").string() +
                              R"(","hasShards":false,"owner":null,"sameOwner":false})");
  // "Mainnet" with a capital and a relative data directory are both passed over, leaving the same
  // default as an empty input.
  info = Call(dispatcher, "mining_data_dir_info",
              {{"input", {{"network", "Mainnet"}, {"dataDir", "data"}}}});
  EXPECT_EQ((*info)["dir"], (App() / "miner" / "testnet").string());
  // Blanks around an absolute path are trimmed before it is used.
  info = Call(dispatcher, "mining_data_dir_info",
              {{"input", {{"network", "mainnet"}, {"dataDir", "  " + Data().string() + " "}}}});
  EXPECT_EQ((*info)["dir"], Data().string());
  // An empty "input" object is accepted above, but leaving "input" out is an error.
  EXPECT_FALSE(Call(dispatcher, "mining_data_dir_info", json::object()).has_value());

  auto missing = Call(dispatcher, "disk_free_space", {{"dir_path", (root_ / "not" / "yet").string()}});
  ASSERT_TRUE(missing.has_value());
  auto here = Call(dispatcher, "disk_free_space", {{"dir_path", root_.string()}});
  // Total sizes are compared because free space can change between the two calls. The path that
  // does not exist yet reports the same disk as its existing ancestor.
  EXPECT_EQ((*missing)["totalBytes"], (*here)["totalBytes"]);
  EXPECT_GT((*here)["totalBytes"].get<uint64_t>(), 0u);
  // Null is accepted as a path and still gives a real disk; a number is refused.
  auto temp = Call(dispatcher, "disk_free_space", {{"dir_path", nullptr}});
  EXPECT_GT((*temp)["totalBytes"].get<uint64_t>(), 0u);
  EXPECT_FALSE(Call(dispatcher, "disk_free_space", {{"dir_path", 5}}).has_value());

  // A stop with nothing running answers the idle status and still announces it.
  auto stopped = Call(dispatcher, "mining_stop", json::object());
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ((*stopped)["running"], false);
  // No miner was started in this test, so the single event can only be the one from the stop.
  EXPECT_EQ(sink_.Count([](const RecordingSink::Event& e) { return e.name == "mining-status"; }), 1u);
  auto cleanup = Call(dispatcher, "mining_stop_cleanup", json::object());
  EXPECT_EQ((*cleanup)["running"], false);
}

}  // namespace
}  // namespace zelk::desktop::mining::testing
