// What a person made survives the program being killed, its stored data damaged and its disk
// filled, in the real window under Xvfb against fakenet in node mode (and real zelk-miner
// daemons where files move): each test uses the program only through the lines that act as a
// person, damages or kills between starts, and checks what the screen says afterwards. The
// screenshots stay under artifacts/survival in this build folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/node_net.h"
#include "clients/desktop/src/shell/tests/person_asks.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kStart = 90s;
const std::string kOwnerKey = "6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e";

std::string Q(const std::string& text) { return json(text).dump(); }

fs::path Shots() {
  const fs::path dir = fs::path(ZELK_TEST_ARTIFACTS) / "survival";
  fs::create_directories(dir);
  return dir;
}

// The interface's build with a script that, on a start whose storage holds nothing yet, writes
// `items` (local storage keys and their texts) as an earlier session would have left them.
fs::path FirstStartInterface(const TempHome& home, const json& items) {
  const fs::path page = home.Path() / "page";
  fs::remove_all(page);
  fs::copy(fs::path(ZELK_TEST_EMBEDDED_INDEX).parent_path(), page, fs::copy_options::recursive);
  std::string html = ReadFile(page / "index.html");
  const size_t head = html.find("<head>");
  if (head != std::string::npos) html.insert(head + 6, "<script src=\"./seed.js\"></script>");
  WriteFile(page / "index.html", html);
  std::string seed = "if (localStorage.getItem('zelk_desktop_state_v1') === null) {\n";
  for (const auto& [key, text] : items.items()) {
    seed += "  localStorage.setItem(" + json(key).dump() + ", " + json(text.get<std::string>()).dump() +
            ");\n";
  }
  WriteFile(page / "seed.js", seed + "}\n");
  return page;
}

class Session {
 public:
  Session(const TempHome& home, std::map<std::string, std::string> env)
      : home_(home), app_(std::make_unique<AppProcess>(home.Path(), std::move(env))) {}

  ::testing::AssertionResult Loaded() {
    if (app_->WaitFor("loaded zelk-app://localhost/index.html", kStart)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the page never loaded\n" << FailLog();
  }
  AppProcess& App() { return *app_; }
  std::string Ask(const std::string& line, std::chrono::milliseconds limit = 60s) {
    return app_->Ask(line, limit);
  }
  std::string Click(const std::string& role, const std::string& name) {
    return ClickUntilOk(*app_, role + " " + Q(name), 90s);
  }
  // The text at the element once it holds `needle`, else the last text read.
  std::string ReadUntil(const std::string& role, const std::string& name,
                        const std::string& needle, std::chrono::milliseconds limit = 60s) {
    return ReadText(AskUntilHolds(*app_, "read " + role + " " + Q(name), needle, limit));
  }
  void Shot(const std::string& name) {
    app_->Send("snapshot-page " + (Shots() / (name + ".png")).string());
    EXPECT_EQ(app_->WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok") << name;
  }
  std::string FailLog() {
    std::string shown;
    for (const std::string& l : app_->Lines()) shown += l + "\n";
    return shown + ReadFile(home_.DataDir() / "renderer-errors.log");
  }
  void Quit() {
    app_->Send("quit");
    EXPECT_TRUE(app_->WaitFor("exiting", 60s));
    EXPECT_EQ(app_->WaitExit(60s), 0);
    app_.reset();
  }
  void Kill() {
    ::kill(app_->Pid(), SIGKILL);
    app_->WaitExit(30s);
    app_.reset();
  }

 private:
  const TempHome& home_;
  std::unique_ptr<AppProcess> app_;
};

// Waits until `path` exists and holds every one of `needles`.
bool FileHolds(const fs::path& path, const std::vector<std::string>& needles,
               std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(200ms)) {
    const std::string text = ReadFile(path);
    bool all = !text.empty();
    for (const std::string& n : needles) all = all && text.find(n) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// The databases kept aside in `dir` (their logs and indexes beside them not counted), oldest
// first.
std::vector<fs::path> KeptAside(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".unreadable-") != std::string::npos && !name.ends_with("-wal") &&
        !name.ends_with("-shm")) {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The webview's local storage is damaged between starts, each way in turn (random bytes over
// its database, the database cut short, every file of it deleted). Each next start finds the
// wallet (with its sealed key byte for byte), the contact and the unfinished upload task
// where they were, says that they were restored and from when, and keeps the damaged database
// aside instead of letting the webview delete it.
TEST(SurvivalTest, DamagedStoredDataIsRestoredFromTheKeptCopy) {
  TempHome home("kept-state");
  NodeNet net(home.Path(), {kOwnerKey}, /*miners=*/0);
  ASSERT_TRUE(net.Start());
  std::string sealed;
  ASSERT_TRUE(SealKey(home, kOwnerKey, &sealed));
  const std::string owner = AddressOfKey(kOwnerKey);
  json state = {{"chainUrl", net.Gateway()},
                {"testnetUrl", net.Gateway()},
                {"language", "en"},
                {"selectedWalletId", "w1"},
                {"wallets",
                 {{{"id", "w1"},
                   {"name", "Savings"},
                   {"address", owner},
                   {"privateKey", "safe:" + sealed},
                   {"createdAt", 1700000000000}}}},
                {"contacts",
                 {{{"address", "0x1111111111111111111111111111111111111111"},
                   {"name", "Aunt Mira"},
                   {"added_at", 1700000000}}}}};
  json queue = {{{"id", "task-holiday"},
                 {"master", owner},
                 {"fileName", "holiday-video.mp4"},
                 {"fileSize", 104857600},
                 {"privacy", "private"},
                 {"status", "paused"},
                 {"segmentsDone", 3},
                 {"segmentsTotal", 13},
                 {"bytesDone", 25165824},
                 {"bytesTotal", 104857600},
                 {"createdAt", 1700000000},
                 {"updatedAt", 1700000100}}};
  const fs::path page = FirstStartInterface(
      home, {{"zelk_desktop_state_v1", state.dump()}, {"zelk_desktop_upload_queue_v1", queue.dump()}});
  const fs::path kept = home.DataDir() / "kept-state";
  const fs::path storage_dir = home.DataDir() / "webview" / "localstorage";
  const fs::path db = storage_dir / "zelk-app_localhost_0.localstorage";
  {
    Session first(home, {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}});
    ASSERT_TRUE(first.Loaded());
    ASSERT_EQ(first.Click("button", "Wallet"), "click ok") << first.FailLog();
    EXPECT_NE(first.ReadUntil("main", "", "Savings").find("Savings"), std::string::npos);
    // The program keeps its copy of what the page stored, the key sealed as the page holds it.
    ASSERT_TRUE(FileHolds(kept, {"Aunt Mira", "holiday-video.mp4", sealed}, 30s))
        << ReadFile(kept) << first.FailLog();
    EXPECT_EQ(ReadFile(kept).find(kOwnerKey), std::string::npos);
    first.Quit();
  }
  ASSERT_TRUE(fs::exists(db));

  // How the damage leaves the database: unreadable (kept aside), gone, or cut at a place that
  // may still read as an older, consistent store (then it is kept in use, and the state it
  // lacks comes from the copy).
  enum class Left { kUnreadable, kGone, kCut };
  struct Damage {
    const char* name;
    std::function<void()> apply;
    Left left;
  };
  const std::vector<Damage> damages = {
      {"random-bytes",
       [&] {
         for (const std::string& file : {db.string(), db.string() + "-wal"}) {
           if (fs::exists(file)) WriteFile(file, RandomBytes(fs::file_size(file), 85));
         }
       },
       Left::kUnreadable},
      {"cut-short",
       [&] {
         for (const std::string& file : {db.string(), db.string() + "-wal"}) {
           if (fs::exists(file)) fs::resize_file(file, fs::file_size(file) / 3);
         }
       },
       Left::kCut},
      {"deleted",
       [&] {
         for (const char* side : {"", "-wal", "-shm"}) fs::remove(db.string() + side);
       },
       Left::kGone},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    ASSERT_TRUE(fs::exists(db)) << "the webview wrote no database to damage";
    const size_t aside_before = KeptAside(storage_dir).size();
    damage.apply();
    const std::string damaged = ReadFile(db);
    // The embedded interface, without the first start's script: nothing writes the storage but
    // the program itself.
    Session next(home, {});
    ASSERT_TRUE(next.Loaded());
    const std::string told = next.ReadUntil("alert", "Your saved data was restored.", "copy the program keeps", 60s);

    EXPECT_NE(told.find("wallets, contacts, settings and unfinished uploads"), std::string::npos)
        << told << "\n" << next.FailLog();
    EXPECT_NE(told.find("saved "), std::string::npos) << told;
    const std::vector<fs::path> aside = KeptAside(storage_dir);
    if (damage.left == Left::kUnreadable) {
      ASSERT_EQ(aside.size(), aside_before + 1) << next.FailLog();
      const fs::path kept_db = aside.back();
      EXPECT_EQ(ReadFile(kept_db), damaged) << kept_db;
      EXPECT_NE(told.find(kept_db.string()), std::string::npos) << told;
    } else if (damage.left == Left::kGone) {
      EXPECT_EQ(aside.size(), aside_before);
    }
    ASSERT_EQ(next.Click("button", "Wallet"), "click ok");
    EXPECT_NE(next.ReadUntil("main", "", "Savings").find("Savings"), std::string::npos)
        << next.FailLog();
    next.Shot(std::string("kept-state-") + damage.name);
    ASSERT_EQ(next.Click("button", "Address book"), "click ok");
    // The contact's row: its name in its field, and its remove button named after it.
    const std::string row = AskUntil(
        next.App(), "read button " + Q("Remove Aunt Mira"),
        [](const std::string& a) { return a.starts_with("read ok"); }, 30s);
    EXPECT_TRUE(row.starts_with("read ok")) << row << next.FailLog();
    EXPECT_NE(next.ReadUntil("main", "", "0x1111").find("0x1111111111111111111111111111111111111111"),
              std::string::npos);
    ASSERT_EQ(next.Click("button", "Data"), "click ok");
    EXPECT_NE(next.ReadUntil("main", "", "holiday-video.mp4").find("holiday-video.mp4"),
              std::string::npos)
        << next.FailLog();
    next.Shot(std::string("kept-state-") + damage.name + "-task");
    // The sealed key came back byte for byte, and is kept again.
    EXPECT_TRUE(FileHolds(kept, {sealed, "Aunt Mira", "holiday-video.mp4"}, 10s));
    next.Quit();
  }
}

}  // namespace
}  // namespace zelk::desktop::testing
