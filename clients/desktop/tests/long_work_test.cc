// The commands as the shell runs them, with their real bodies: while a loopback gateway that
// the test holds keeps 8 downloads open and a sidecar the test holds keeps 2 direct uploads
// open, the file picker, the download list, a vault key and the mining status still answer
// at once; then the test lets the transfers go and they answer too.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/task_pool.h"
#include "clients/desktop/src/downloads/download_commands.h"
#include "clients/desktop/src/downloads/ranged/tests/fake_server.h"
#include "clients/desktop/src/mining/mining_commands.h"
#include "clients/desktop/src/mining/mining_manager.h"
#include "clients/desktop/src/signer/tests/signer_fixture.h"
#include "clients/desktop/src/uploads/upload_commands.h"
#include "platform/core/base64.h"

namespace zelk::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Equals the 8 given to the fixture's TaskPool. With kUploads it makes 10 long calls, more than
// that number, so revisit both if the pool's changes.
constexpr int kDownloads = 8;
constexpr int kUploads = 2;
constexpr char kWalletKey[] = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
// Has to be the address of kWalletKey: the test compares it with what Unlock returns and later
// asks signer_vault_key for it.
constexpr char kWalletAddress[] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

// Holds every request that reaches it until the test lets go.
class Hold {
 public:
  // Counts before it blocks and never counts down, so waiting_ is the number of arrivals, not of
  // threads still blocked. After Release it returns at once.
  void Wait() {
    ++waiting_;
    go_.wait();
  }
  bool WaitForWaiting(int n, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         waiting_.load() < n && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
    }
    // Looks once more after the loop, so an arrival during the last sleep still counts.
    return waiting_.load() >= n;
  }
  void Release() {
    // A promise can be set only once and throws on a second try. Both the test body and LetGo's
    // destructor call Release, so the exchange lets only the first through.
    if (!released_.exchange(true)) let_go_.set_value();
  }

 private:
  std::atomic<int> waiting_{0};
  std::atomic<bool> released_{false};
  std::promise<void> let_go_;
  // Must stay below let_go_, since members are initialised in the order of their declaration.
  std::shared_future<void> go_ = let_go_.get_future().share();
};

class NoDialog final : public uploads::FileDialog {
 public:
  // Acts like a user who chose nothing, so uploads_pick_files answers an empty array without
  // opening a window.
  std::vector<fs::path> ChooseFiles() override { return {}; }
};

class NoEvents final : public EventSink {
 public:
  void Emit(std::string_view, const json&) override {}
};

class NoKeys final : public mining::UnlockedKeys {
 public:
  std::optional<std::string> UnlockedKeyHex(std::string_view) override { return std::nullopt; }
};

// A file that does not exist yet reads as empty text, which lets the test poll held.log before it
// has been written.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LongWorkTest : public signer::testing::SignerFixture {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders; the
    // removal clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() /
            ("desktop-long-work-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "home");
    scripted_.answer = [](const http::Request&) -> core::Result<http::Response> {
      http::Response r;
      r.status = 200;
      r.body = R"({"chain_id":"zelk-testnet-v2"})";
      return r;
    };
  }
  void TearDown() override { fs::remove_all(root_); }

  void Install(std::vector<Command> commands) {
    for (Command& c : commands) {
      auto installed = dispatcher_.Install(std::move(c));
      ASSERT_TRUE(installed.has_value()) << installed.error().Text();
    }
  }

  // Dispatches as the main thread does; the answer arrives through the future.
  std::shared_future<core::Result<json>> Dispatch(const std::string& name, const json& args) {
    // A promise cannot be copied and has to outlive this function, so the callback holds it
    // through a shared pointer. The shared future lets a caller call get more than once on the
    // same answer.
    auto promise = std::make_shared<std::promise<core::Result<json>>>();
    std::shared_future<core::Result<json>> answer = promise->get_future().share();
    EXPECT_TRUE(dispatcher_.Dispatch(
        name, args, [promise](core::Result<json> r) { promise->set_value(std::move(r)); }));
    return answer;
  }

  fs::path root_;
  // Declared before the dispatcher that is built on it, and so destroyed after it.
  TaskPool pool_{8};
  // Answers run on the calling thread: the test's main thread is free to look at them.
  Dispatcher dispatcher_{pool_, [](std::function<void()> f) { f(); }};
};

// Starts all ten transfers, waits until each is known to be held, runs the short commands, checks
// that no transfer has answered, and only then releases them. Without the wait, the short commands
// could pass simply by running before the transfers.
TEST_F(LongWorkTest, ShortCommandsAnswerWhileDownloadsAndUploadsAreHeldOpen) {
  const std::string content(1024, 'z');
  Hold gate;
  downloads::testing::FakeServer gateway([&](const downloads::testing::SeenRequest& r) {
    // The start's look at the file: a gateway that does not know it lets the start go on.
    if (r.method == "HEAD") return downloads::testing::FakeServer::Reply(404, "");
    // HEAD requests have returned by now and are not counted. If they were, eight of them could
    // satisfy WaitForWaiting before any download had asked for its range.
    gate.Wait();
    return downloads::testing::FakeServer::Partial(content, r);
  });
  downloads::DownloadManagerOptions download_options;
  NoEvents events;
  download_options.app_data_dir = root_ / "app";
  download_options.events = &events;
  download_options.allow_private_targets = true;
  // As large as the content, so a download is one range request and eight waiting requests mean
  // eight downloads. With 256 it would be four requests each, and two downloads could make up the
  // eight.
  download_options.chunk_size = 1024;
  auto downloads = std::make_shared<downloads::DownloadManager>(std::move(download_options));
  Install(downloads::DownloadCommands(downloads));

  const fs::path release = root_ / "home" / "release";
  // Whatever happens, the held requests go at the end, so the servers can close.
  struct LetGo {
    Hold& gate;
    fs::path release;
    // Runs on an early return from ASSERT or FAIL too. On the normal path it repeats a release
    // already made, which changes nothing.
    ~LetGo() {
      gate.Release();
      std::ofstream(release) << "go";
    }
  };
  // The temporary stream closes at the end of this statement, so the settings are written before
  // the sidecar manager exists.
  std::ofstream(root_ / "home" / "stub.json")
      << json{{"mode", "serve"}, {"hold_file", release.string()}}.dump();
  uploads::SidecarOptions sidecar_options;
  sidecar_options.app_dir = (root_ / "app").string();
  // HOME points into the test's folder, where stub.json lies and held.log is expected.
  sidecar_options.env = {{"HOME", (root_ / "home").string()}, {"PATH", "/usr/bin:/bin"}};
  sidecar_options.shipped = {STUB_SIDECAR_PATH};
  auto sidecar = std::make_shared<uploads::UploadSidecarManager>(sidecar_options);
  auto files = std::make_shared<uploads::UploadFiles>(root_ / "app");
  files->Setup();
  Install(uploads::UploadCommands(files, sidecar, std::make_shared<NoDialog>()));
  // Declared after the gateway, so it is destroyed first and the gateway's handlers are no longer
  // blocked when it closes.
  LetGo let_go{gate, release};

  Install(Commands());  // the secret store and the signer
  ASSERT_EQ(Unlock(kWalletKey), kWalletAddress);
  NoKeys keys;
  mining::MiningOptions mining_options;
  mining_options.app_dir = (root_ / "app").string();
  mining_options.events = &events;
  mining_options.keys = &keys;
  mining_options.matcher =
      std::make_shared<process::MinerMatcher>(process::MinerExecutable({STUB_SIDECAR_PATH}));
  mining_options.shipped_miners = {};
  auto mining = std::make_shared<mining::MiningManager>(std::move(mining_options));
  Install(mining::MiningCommands(mining));

  std::vector<std::shared_future<core::Result<json>>> transfers;
  // Each download has its own intentId, as the lists below must show eight entries; held-0 is the
  // one downloads_status asks about.
  for (int i = 0; i < kDownloads; ++i) {
    transfers.push_back(Dispatch(
        "downloads_start",
        {{"options",
          {{"intentId", "held-" + std::to_string(i)}, {"gatewayUrl", gateway.Url()},
           {"fileSize", content.size()}, {"fileName", "held-" + std::to_string(i) + ".bin"}}}}));
  }
  for (int i = 0; i < kUploads; ++i) {
    transfers.push_back(Dispatch(
        "uploads_direct",
        {{"payload",
          {{"gateway", "http://gw.example"}, {"request_id", "up-" + std::to_string(i)},
           {"intent_id", "intent-" + std::to_string(i)},
           {"data_base64", core::Base64Encode(core::Bytes(64, 7))}}}}));
  }
  // Every transfer is under way and held: the gateway holds a range request of each download,
  // the sidecar each upload.
  if (!gate.WaitForWaiting(kDownloads, 60s)) {
    for (auto& t : transfers) {
      // The zero wait skips transfers that are still open, where get would block; only those that
      // have already failed are reported.
      if (t.wait_for(0s) == std::future_status::ready && !t.get()) {
        ADD_FAILURE() << t.get().error().Text();
      }
    }
    FAIL() << "the downloads never asked for their ranges";
  }
  const fs::path held = root_ / "home" / "held.log";
  // Each held upload adds the 5 bytes of "held\n", so the loop waits for 2 * 5 = 10 bytes. The
  // exact comparison after it also catches extra or different text.
  for (auto end = std::chrono::steady_clock::now() + 60s;
       ReadText(held).size() < kUploads * std::string("held\n").size() &&
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ReadText(held), "held\nheld\n");

  const struct {
    const char* name;
    json args;
    std::function<void(const json&)> check;
  } short_commands[] = {
      {"uploads_pick_files", json::object(), [](const json& a) { EXPECT_EQ(a, json::array()); }},
      {"downloads_active", json::object(), [](const json& a) { EXPECT_EQ(a.size(), kDownloads); }},
      {"downloads_list", json::object(), [](const json& a) { EXPECT_EQ(a.size(), kDownloads); }},
      {"signer_vault_key", {{"address", kWalletAddress}, {"chain_url", "http://gw.example"}},
       [](const json& a) { EXPECT_TRUE(a.is_string() && a.get<std::string>().size() == 64) << a; }},
      {"mining_status", json::object(), [](const json& a) { EXPECT_EQ(a["running"], false); }},
      {"downloads_status", {{"intent_id", "held-0"}},
       [](const json& a) { EXPECT_EQ(a["status"], "running"); }},
  };
  for (const auto& c : short_commands) {
    SCOPED_TRACE(c.name);
    auto answer = Dispatch(c.name, c.args);
    // The transfers cannot finish before the release below, so a command queued behind them would
    // run into this limit. The 30 seconds only leave room for a slow machine.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "starved behind the transfers";
    const core::Result<json>& got = answer.get();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    c.check(*got);
  }
  // Still held: no transfer has answered.
  for (const auto& t : transfers) EXPECT_EQ(t.wait_for(0s), std::future_status::timeout);

  // There are two holds to undo: the gate frees the gateway's handlers, the file frees the
  // sidecar's uploads.
  gate.Release();
  std::ofstream(release) << "go";
  for (int i = 0; i < kDownloads + kUploads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(transfers[i].wait_for(60s), std::future_status::ready);
    const core::Result<json>& got = transfers[i].get();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // Relies on the order of dispatch: entries 0 to 7 are downloads and report a status, 8 and 9
    // are uploads and report ok.
    if (i < kDownloads) {
      EXPECT_EQ((*got)["status"], "completed") << got->dump();
    } else {
      EXPECT_EQ((*got)["ok"], true) << got->dump();
    }
  }
  // The dispatcher, through which the upload commands reach the sidecar, closes before the sidecar
  // is stopped, and both wait until all ten answers are in.
  dispatcher_.Close();
  sidecar->Stop();
}

}  // namespace
}  // namespace zelk::desktop
