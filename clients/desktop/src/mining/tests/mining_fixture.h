// What the mining control's tests share: an event sink that records, a key source, and a
// manager over a fresh folder whose miner is the scripted stand-in (or the real miner).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/mining/mining_manager.h"
#include "clients/desktop/src/process/miner_executable.h"
#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::mining::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine running the tests may be loaded.
inline constexpr auto kWait = 60s;

class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    json payload;
  };
  void Emit(std::string_view name, const json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
    cv_.notify_all();
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits until some event satisfies `pred`.
  bool WaitFor(const std::function<bool(const Event&)>& pred, std::chrono::seconds limit = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const Event& e : events_) {
        if (pred(e)) return true;
      }
      return false;
    });
  }
  size_t Count(const std::function<bool(const Event&)>& pred) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const Event& e : events_) n += pred(e) ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

class FakeKeys : public UnlockedKeys {
 public:
  std::map<std::string, std::string> keys;  // lower-case address to key
  std::optional<std::string> UnlockedKeyHex(std::string_view address) override {
    std::string a(address);
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = keys.find(a);
    if (it == keys.end()) return std::nullopt;
    return it->second;
  }
};

inline const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline const std::string kAddress = "0x" + std::string(40, 'a');

// Waits until `pred` holds, checking every 20 ms.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit = kWait) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// A TCP listener on `ip` (host order) and a port the system picked: its descriptor and port,
// or -1 and 0 when it cannot be had.
struct Listener {
  int fd = -1;
  int port = 0;
};
inline Listener ListenOnFreePort(uint32_t ip) {
  Listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  socklen_t n = sizeof a;
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(l.fd, 4) != 0 || ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (l.fd >= 0) ::close(l.fd);
    return {};
  }
  l.port = ntohs(a.sin_port);
  return l;
}

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class MiningTest : public ::testing::Test {
 protected:
  MiningTest() {
    root_ = fs::temp_directory_path() /
            ("desktop-mining-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::create_directories(Home());
    fs::create_directories(App());
    keys_.keys[kAddress] = kKey;
  }
  ~MiningTest() override {
    if (manager_) {
      for (const json& pid : {manager_->Status()["pid"], manager_->CleanupStatus()["pid"]}) {
        if (pid.is_number()) started_.push_back(pid.get<pid_t>());
      }
    }
    manager_.reset();
    for (pid_t pid : started_) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      Eventually([&] { return !process::ProcessIsRunning(static_cast<uint32_t>(pid)); }, 10s);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Home() const { return root_ / "home"; }
  fs::path App() const { return root_ / "app"; }
  fs::path Data() const { return root_ / "data"; }

  void SetMode(const std::string& mode) { std::ofstream(Home() / "mode") << mode; }

  // The environment every start sees: the scripted miner is allowed as a custom program, and
  // a key variable is set that must never reach a child.
  EnvMap Environment() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", Home().string()},
            {"ProgramData", (root_ / "pd").string()},
            {"OSTREL_MINER_ALLOW_CUSTOM", "1"},
            {"MINER_PRIVATE_KEY", kKey}};
  }

  MiningOptions Options() {
    MiningOptions o;
    o.app_dir = App().string();
    o.events = &sink_;
    o.keys = &keys_;
    o.matcher = std::make_shared<process::MinerMatcher>(
        process::MinerExecutable({SCRIPTED_MINER_PATH, ZELK_MINER_PATH}));
    o.free_space = [this](const std::string&) -> core::Result<uint64_t> { return free_bytes_; };
    o.environment = [this] { return Environment(); };
    o.shipped_miners = {};
    return o;
  }

  void Make(MiningOptions o) { manager_ = std::make_unique<MiningManager>(std::move(o)); }
  void Make() { Make(Options()); }

  // Settings that start the scripted miner on a free port in the test's data folder.
  json Config() const {
    return {{"minerAddress", kAddress},
            {"dataDir", Data().string()},
            {"chainUrl", "http://127.0.0.1:1"},
            {"addr", "127.0.0.1:0"},
            {"minerBin", SCRIPTED_MINER_PATH}};
  }

  // Starts and remembers the child for the teardown.
  json StartOk(const json& config) {
    auto r = manager_->Start(config);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    if (!r) return json();
    if ((*r)["pid"].is_number()) started_.push_back((*r)["pid"].get<pid_t>());
    return *r;
  }

  json Status() { return manager_->Status(); }
  std::vector<std::string> Logs() { return Status()["logs"].get<std::vector<std::string>>(); }
  size_t LogCount(const std::string& line) {
    const std::vector<std::string> logs = Logs();
    return static_cast<size_t>(std::count(logs.begin(), logs.end(), line));
  }
  bool LogHas(const std::string& text) {
    for (const std::string& l : Logs()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path root_;
  RecordingSink sink_;
  FakeKeys keys_;
  uint64_t free_bytes_ = uint64_t{500} << 30;
  std::unique_ptr<MiningManager> manager_;
  std::vector<pid_t> started_;
};

}  // namespace zelk::desktop::mining::testing
