// Crash safety of the upload intake: the real zelk-miner, started against the fakenet
// program, is killed with SIGKILL at random points while single-shot and chunked uploads run,
// and started again. After every kill: each shard file present verifies against its name, no
// temporary or partial file is left or served, and every shard accepted before the kill is
// served whole. At the end every upload, resumed from what the miner reports staged,
// completes. Rounds are bounded; the seed is fixed so a failure repeats.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/http/curl_client.h"
#include "platform/http/tests/ports.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kKeyHex = std::string(62, '0') + "2a";
const std::string kIntent = "intent_crash";
constexpr int kRounds = 5;
constexpr size_t kShards = 10;
constexpr size_t kChunk = 64 * 1024;

// A child process with its standard input fed from `input` and its output in `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& input, const std::string& log,
            const std::map<std::string, std::string>& env = {}) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(in[1]);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  return pid;
}

struct Shard {
  std::string data, hash;
  bool chunked = false;
  std::atomic<bool> done{false};
};

class UploadCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("upload-crash-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    build_ = ZELK_BUILD_DIR;
    auto key = eth::PrivateKey::FromHex(kKeyHex);
    ASSERT_TRUE(key);
    address_ = eth::LowerHex(eth::AddressOf(*key));
    std::mt19937 rng(20261216);
    json assignments = json::array();
    for (size_t i = 0; i < kShards; ++i) {
      auto s = std::make_unique<Shard>();
      s->data.resize(std::uniform_int_distribution<size_t>(3000, 600000)(rng));
      for (char& c : s->data) c = static_cast<char>(rng());
      s->hash = miner::ServedSectorRoot(
          core::ByteView(reinterpret_cast<const uint8_t*>(s->data.data()), s->data.size()), 4096);
      s->chunked = i % 2 == 1;
      assignments.push_back({{"miner_address", address_}, {"segment_id", 0},
                             {"shard_index", i}, {"shard_hash", s->hash},
                             {"shard_size", s->data.size()}});
      shards_.push_back(std::move(s));
    }
    const json state = {
        {"chain_id", "zelk-testnet-v2"},
        {"gateway",
         {{"miners", {{address_, {{"status", "active"}, {"stake_wei", "500000000000000000000"}}}}},
          {"rewards", {{address_, {{"claimable_wei", "0"}}}}},
          {"intents", {{kIntent, {{"intent_id", kIntent}, {"assignments", assignments}}}}}}}};
    std::ofstream(dir_ / "state.json") << state.dump();
    // fakenet picks its own free ports and prints them: a port chosen here and freed before it
    // binds (and the two after it, which its other services would take) can be taken meanwhile
    // by any other test of a parallel run.
    fakenet_ = Spawn({build_ + "/testing/fakenet/fakenet", "-listen", "127.0.0.1:0", "-state",
                      (dir_ / "state.json").string()},
                     "", (dir_ / "fakenet.log").string());
    gateway_ = WaitForServiceLine(dir_ / "fakenet.log", "gateway ");
    ASSERT_FALSE(gateway_.empty()) << "fakenet printed no gateway address";
    ASSERT_TRUE(WaitFor(gateway_ + "/status"));
    port_ = http::testing::PortForAChild();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    if (miner_ > 0) Kill(miner_);
    if (fakenet_ > 0) {
      ::kill(fakenet_, SIGTERM);
      ::waitpid(fakenet_, nullptr, 0);
    }
    if (!HasFailure()) fs::remove_all(dir_);
  }

  static void Kill(pid_t& pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // The URL of the first line of `log` that starts with `prefix`, once the file holds one (up
  // to 30 s); empty when none comes.
  static std::string WaitForServiceLine(const fs::path& log, const std::string& prefix) {
    for (int i = 0; i < 1200; ++i) {
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) return line.substr(prefix.size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }

  bool WaitFor(const std::string& url) {
    for (int i = 0; i < 1200; ++i) {  // up to 30 s: a loaded machine starts slowly
      http::Request r;
      r.url = url;
      if (auto resp = probe_.Do(r, http::CancelToken()); resp && resp->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  void StartMiner() {
    miner_ = Spawn({build_ + "/cmd/zelk-miner/zelk-miner", "-gateway", gateway_, "-key-stdin",
                    "-data", (dir_ / "data").string(), "-addr", "127.0.0.1:" + std::to_string(port_),
                    "-endpoint", base_, "-upload-auth", "off", "-min-free-disk", "0", "-capacity",
                    "1000000000"},
                   kKeyHex + "\n", (dir_ / "miner.log").string(),
                   {{"HOME", (dir_ / "home").string()}, {"ProgramData", (dir_ / "pd").string()}});
    ASSERT_TRUE(WaitFor(base_ + "/status")) << "the miner did not start";
  }

  json Doc(const Shard& s, size_t index, std::string_view bytes) const {
    return {{"intent_id", kIntent},
            {"shard_index", index},
            {"shard_hash", s.hash},
            {"shard_size", s.data.size()},
            {"data_base64", core::Base64Encode(core::ByteView(
                                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))}};
  }

  // One attempt at the whole upload; stops at the first failure (a killed miner).
  void Upload(size_t index) {
    Shard& s = *shards_[index];
    http::CurlClient client(http::ClientOptions{std::chrono::seconds(10)});
    auto post = [&](const std::string& query, std::string_view bytes) -> int {
      http::Request r;
      r.method = "POST";
      r.url = base_ + "/upload" + query;
      r.body = Doc(s, index, bytes).dump();
      auto resp = client.Do(r, http::CancelToken());
      return resp ? resp->status : 0;
    };
    if (!s.chunked) {
      if (post("", s.data) == 201) s.done = true;
      return;
    }
    http::Request q;
    q.url = base_ + "/upload/resume?intent=" + kIntent + "&hash=" + s.hash;
    auto resp = client.Do(q, http::CancelToken());
    if (!resp || resp->status != 200) return;
    size_t at = json::parse(resp->body, nullptr, false).value("received", size_t{0});
    while (at < s.data.size()) {
      const size_t n = std::min(kChunk, s.data.size() - at);
      const bool last = at + n == s.data.size();
      const int status = post("?offset=" + std::to_string(at) + (last ? "&final=1" : ""),
                              std::string_view(s.data).substr(at, n));
      if (status == (last ? 201 : 202)) {
        at += n;
        if (last) s.done = true;
      } else {
        return;
      }
    }
  }

  // Shard files on disk: each one's bytes name it, and a check record beside one names that
  // shard; no partial or temporary file is left once the miner has started again.
  void CheckStore(bool after_restart) {
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "data" / "shards")) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      if (name.ends_with(".bin")) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(miner::ServedSectorRoot(
                      core::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                      4096) + ".bin",
                  name);
      } else if (name.ends_with(".bin.checked")) {
        std::ifstream in(e.path());
        std::string magic, version, key;
        in >> magic >> version >> key;
        EXPECT_EQ(key + ".bin.checked", name);
      } else if (after_restart) {
        ADD_FAILURE() << "left after restart: " << e.path();
      }
    }
  }

  // Every accepted shard is served whole; the others are not served at all.
  void CheckServed() {
    http::CurlClient client(http::ClientOptions{std::chrono::seconds(10)});
    for (const auto& s : shards_) {
      http::Request r;
      r.url = base_ + "/shards/" + s->hash + "?intent=" + kIntent;
      auto resp = client.Do(r, http::CancelToken());
      ASSERT_TRUE(resp) << resp.error().Text();
      if (resp->status == 200) {
        EXPECT_EQ(resp->body, s->data);
      } else {
        EXPECT_FALSE(s->done.load()) << "an accepted shard is not served";
        EXPECT_EQ(resp->status, 404);
      }
    }
  }

  size_t DoneCount() const {
    return static_cast<size_t>(
        std::count_if(shards_.begin(), shards_.end(), [](const auto& s) { return s->done.load(); }));
  }

  void RunUploads() {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < shards_.size(); ++i) {
      if (!shards_[i]->done) {
        threads.emplace_back([this, i] {
          Upload(i);
          if (!shards_[i]->done) interrupted_.fetch_add(1);
        });
      }
    }
    for (auto& t : threads) t.join();
  }

  fs::path dir_;
  std::string build_, address_, gateway_, base_;
  int port_ = 0;
  pid_t fakenet_ = -1, miner_ = -1;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<int> interrupted_{0};  // upload attempts a kill cut short
  http::CurlClient probe_{http::ClientOptions{std::chrono::seconds(1)}};
};

TEST_F(UploadCrashTest, KilledMidUploadKeepsWholeShardsAndResumes) {
  std::mt19937 rng(7);
  StartMiner();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t done_before = DoneCount();
    std::thread uploads([this] { RunUploads(); });
    // The kill comes after a random time, or as soon as the round's first shard is accepted
    // if that is sooner: a fast intake must not finish every upload before the kill.
    const auto kill_at = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(rng));
    while (std::chrono::steady_clock::now() < kill_at && DoneCount() == done_before) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Kill(miner_);
    uploads.join();
    CheckStore(false);
    StartMiner();
    CheckStore(true);
    CheckServed();
  }
  // The kills met uploads in flight, so the rounds tested something.
  EXPECT_GT(interrupted_.load(), 0);
  // With the miner left running every shard goes through; an attempt that met a busy slot or
  // a slow machine is retried as a client would, a few times.
  for (int pass = 0; pass < 5 && !std::all_of(shards_.begin(), shards_.end(),
                                              [](const auto& s) { return s->done.load(); });
       ++pass) {
    RunUploads();
  }
  for (const auto& s : shards_) EXPECT_TRUE(s->done.load()) << s->hash;
  CheckServed();
}

}  // namespace
}  // namespace zelk
