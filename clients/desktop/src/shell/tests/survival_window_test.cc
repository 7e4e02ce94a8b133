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
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <thread>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/node_net.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "platform/http/tests/ports.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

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

// The interface's English texts, as the person reads them; the key itself when it has none
// (the check that reads it then fails).
std::string T(const std::string& key, const std::map<std::string, std::string>& values = {}) {
  static const json texts = [] {
    std::ifstream in(fs::path(ZELK_UI_DIR) / "src" / "texts" / "en.json");
    return json::parse(in, nullptr, false);
  }();
  std::string text = texts.is_object() && texts.contains(key) ? texts[key].get<std::string>() : key;
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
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
  // The sidebar's entry `name`.
  std::string Nav(const std::string& name) {
    return ClickUntilOk(*app_, "button " + Q(name) + " in navigation " + Q(T("nav_aria")), 90s);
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

// Waits, up to `limit`, until no process has `file` open (the webview's processes outlive the
// program for a moment and may still write its database); whether none has.
bool WaitUnused(const fs::path& file, std::chrono::milliseconds limit) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(file, ec);
  for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
    bool open = false;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
        if (fs::read_symlink(fd.path(), ec) == target) open = true;
        if (open) break;
      }
      if (open) break;
    }
    if (!open) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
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

// A wallet whose key this session's secret store sealed, holding the coins the network's genesis
// gave it, as the first start's state document.
json SealedWalletState(const NodeNet& net, const std::string& address, const std::string& sealed) {
  return {{"chainUrl", net.Gateway()},
          {"testnetUrl", net.Gateway()},
          {"language", "en"},
          {"selectedWalletId", "w1"},
          {"wallets",
           {{{"id", "w1"},
             {"name", "Savings"},
             {"address", address},
             {"privateKey", "safe:" + sealed},
             {"createdAt", 1700000000000}}}}};
}

// The network the file tests use: fakenet in node mode and three miners, the owner's wallet
// sealed by this session's secret store, and the first start's interface that stores it. Its
// blocks come every second: these tests sign upload authorisations for many minutes.
class FileNet {
 public:
  explicit FileNet(const std::string& name)
      : home_(name), net_(home_.Path(), {kOwnerKey}, 3, nullptr, "1s") {}

  ::testing::AssertionResult Start() {
    if (auto started = net_.Start(); !started) return started;
    reaper_ = std::make_unique<SidecarReaper>(net_.Gateway());
    std::string sealed;
    if (auto ok = SealKey(home_, kOwnerKey, &sealed); !ok) return ok;
    page_ = FirstStartInterface(
        home_, {{"zelk_desktop_state_v1", SealedWalletState(net_, AddressOfKey(kOwnerKey), sealed).dump()}});
    return ::testing::AssertionSuccess();
  }
  std::map<std::string, std::string> Env() const {
    return {{"ZELK_DESKTOP_ASSETS_DIR", page_.string()}, {"ZELK_DESKTOP_TIMEOUT_MS", "900000"}};
  }
  const TempHome& Home() const { return home_; }
  NodeNet& Net() { return net_; }

 private:
  TempHome home_;
  NodeNet net_;
  std::unique_ptr<SidecarReaper> reaper_;
  fs::path page_;
};

// An agent key for uploads, registered from the agent keys page without limits.
void RegisterUploadKey(Session& s) {
  ASSERT_EQ(s.Nav("Agent Key"), "click ok") << s.FailLog();
  ASSERT_EQ(s.Click("button", T("ak_new_key")), "click ok");
  ASSERT_EQ(s.Ask("type textbox " + Q(T("ak_name")) + " Uploads"), "type ok");
  for (const char* quota : {"ak_total", "ak_daily"}) {
    EXPECT_EQ(s.Ask("type textbox " + Q(T(quota)) + " -1"), "type ok") << quota;
  }
  ASSERT_EQ(s.Click("button", T("ak_create")), "click ok");
  const std::string done = s.ReadUntil("dialog", T("ak_flow_done_title"), T("ak_flow_done_title"), 120s);
  ASSERT_NE(done, "") << s.FailLog();
  ASSERT_EQ(s.Click("button", T("ak_flow_close")), "click ok");
}

// The upload form's text once `holds` is true of it.
std::string UploadForm(Session& s, const std::function<bool(const std::string&)>& holds) {
  return ReadText(AskUntil(s.App(), "read region " + Q(T("up_title")),
                           [&](const std::string& a) { return holds(ReadText(a)); }, 60s));
}

// `file` sent up from the data page's form with `visibility` (the form's "up_private" or
// "up_public"), through the native file dialog.
void Upload(Session& s, const fs::path& file, const std::string& visibility) {
  // The form reads the usable agent keys as it opens: one registered a block before may not
  // be among them yet, and the person opens the page again.
  const auto keyed = [](const std::string& f) {
    return f.find(T("up_pick_title")) != std::string::npos && f.find(T("up_agent_none")) == std::string::npos;
  };
  bool usable = false;
  for (int i = 0; i < 4 && !usable; ++i) {
    if (i > 0) {
      ASSERT_EQ(s.Nav("Agent Key"), "click ok");
    }
    ASSERT_EQ(s.Nav("Data"), "click ok");
    if (UploadForm(s, [](const std::string& f) { return f.find(T("up_pick_title")) != std::string::npos; })
            .find(T("up_pick_title")) == std::string::npos) {
      ASSERT_EQ(s.Click("button", T("data_upload_button")), "click ok");
    }
    usable = keyed(UploadForm(s, keyed));
  }
  ASSERT_TRUE(usable) << "no usable agent key on the upload form" << s.FailLog();
  ASSERT_EQ(s.Click("button", T("up_form_separate")), "click ok");
  ASSERT_EQ(s.Ask("choose-files " + Q(file.string())), "choose-files ok 1");
  ASSERT_EQ(s.Click("button", T("up_pick_title")), "click ok");
  ASSERT_TRUE(Printed(s.App(), "chooser answered 1")) << s.FailLog();
  const std::string name = file.filename().string();
  ASSERT_NE(UploadForm(s, [&](const std::string& f) { return f.find(name) != std::string::npos; }).find(name),
            std::string::npos);
  ASSERT_EQ(s.Click("button", T(visibility)), "click ok");
  const std::string quote = T("up_quote") + ": ";
  const auto costed = [&](const std::string& f) {
    const size_t at = f.find(quote);
    return at != std::string::npos && at + quote.size() < f.size() &&
           std::isdigit(static_cast<unsigned char>(f[at + quote.size()]));
  };
  ASSERT_TRUE(costed(UploadForm(s, costed))) << s.FailLog();
  const std::string started = s.Click("button", T("up_start"));
  if (started != "click ok") s.Shot("upload-not-started-" + name);
  ASSERT_EQ(started, "click ok") << s.Ask("read main \"\"");
  ASSERT_NE(s.ReadUntil("dialog", T("upload_confirm_title"), name, 30s).find(name), std::string::npos);
  ASSERT_EQ(s.Click("button", T("up_confirm_go")), "click ok");
}

// The segments the task list says the upload of `name` has stored ("3/13 segments"), -1 when
// the list does not show them.
int SegmentsDone(const std::string& page, const std::string& name) {
  // The task's row: its name, then a line of facts ending in the segments stored.
  const std::regex shown(std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                         R"(\n[^\n]*?(\d+)/(\d+) segments)");
  std::smatch m;
  return std::regex_search(page, m, shown) ? std::stoi(m[1]) : -1;
}

// Waits until the task list shows at least `want` stored segments of `name`; the page's text.
std::string WaitSegments(Session& s, const std::string& name, int want, std::chrono::milliseconds limit) {
  return ReadText(AskUntil(s.App(), "read main \"\"", [&](const std::string& a) {
    return SegmentsDone(ReadText(a), name) >= want;
  }, limit));
}

// The facts line of the task list's row of `name` and the three lines after it (its time, and a
// failure's text with the engine's own words under it), "" when the list shows none.
std::string TaskLine(const std::string& page, const std::string& name) {
  const std::regex row(std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                       R"(\n([^\n]*segments[^\n]*(\n[^\n]*){0,3}))");
  std::smatch m;
  return std::regex_search(page, m, row) ? m[1].str() : "";
}

// The facts of the task list's row of `name` once they name `status`.
std::string WaitTaskStatus(Session& s, const std::string& name, const std::string& status,
                           std::chrono::milliseconds limit) {
  const auto holds = [&](const std::string& a) {
    return TaskLine(ReadText(a), name).find(status) != std::string::npos;
  };
  return TaskLine(ReadText(AskUntil(s.App(), "read main \"\"", holds, limit)), name);
}

// The file the "Downloaded to <path>" notice names once it shows ("" when it never did).
fs::path DownloadedTo(Session& s, std::chrono::milliseconds limit) {
  const std::string where = T("data_download_desktop_done", {{"path", ""}});
  const std::string notice = s.ReadUntil("status", T("notifications_download_done_title"), where, limit);
  const size_t at = notice.find(where);
  if (at == std::string::npos) return {};
  const size_t from = at + where.size();
  return notice.substr(from, notice.find('\n', from) - from);
}

// The stored file `name` chosen on the data page (a private one in the list of private files)
// and its download started from its detail panel.
void StartDownload(Session& s, const std::string& name, bool is_private) {
  EXPECT_EQ(s.Nav("Data"), "click ok");
  const std::string where = is_private ? " in region " + Q(T("sh_files")) : "";
  EXPECT_EQ(ClickUntilOk(s.App(), "button " + Q(name) + where, 60s), "click ok");
  EXPECT_EQ(ClickUntilOk(s.App(), "button " + Q(T("data_download")), 60s), "click ok");
}

fs::path DownloadPrivate(Session& s, const std::string& name, std::chrono::milliseconds limit) {
  StartDownload(s, name, /*is_private=*/true);
  return DownloadedTo(s, limit);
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
    ASSERT_EQ(first.Nav("Wallet"), "click ok") << first.FailLog();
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
    ASSERT_TRUE(WaitUnused(db, 30s)) << "the last start's webview still has " << db << " open";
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
    ASSERT_EQ(next.Nav("Wallet"), "click ok");
    EXPECT_NE(next.ReadUntil("main", "", "Savings").find("Savings"), std::string::npos)
        << next.FailLog();
    next.Shot(std::string("kept-state-") + damage.name);
    ASSERT_EQ(next.Nav("Address book"), "click ok");
    // The contact's row: its name in its field, and its remove button named after it.
    const std::string row = AskUntil(
        next.App(), "read button " + Q("Remove Aunt Mira"),
        [](const std::string& a) { return a.starts_with("read ok"); }, 30s);
    EXPECT_TRUE(row.starts_with("read ok")) << row << next.FailLog();
    EXPECT_NE(next.ReadUntil("main", "", "0x1111").find("0x1111111111111111111111111111111111111111"),
              std::string::npos);
    ASSERT_EQ(next.Nav("Data"), "click ok");
    EXPECT_NE(next.ReadUntil("main", "", "holiday-video.mp4").find("holiday-video.mp4"),
              std::string::npos)
        << next.FailLog();
    next.Shot(std::string("kept-state-") + damage.name + "-task");
    // The sealed key came back byte for byte, and is kept again.
    EXPECT_TRUE(FileHolds(kept, {sealed, "Aunt Mira", "holiday-video.mp4"}, 10s));
    next.Quit();
  }
}

// A private upload of 100 MiB (13 segments) is killed with the program a third of the way in;
// the next start continues the same task on the same order and stores it, and the file comes
// back byte for byte.
TEST(SurvivalTest, AnInterruptedPrivateUploadIsFinishedAfterTheRestart) {
  FileNet files("resume");
  ASSERT_TRUE(files.Start());
  const TempHome& home = files.Home();
  const std::map<std::string, std::string> env = files.Env();
  const fs::path big = home.Path() / "holiday.mov";
  const std::string big_bytes = RandomBytes(100 * 1024 * 1024, 11);
  WriteFile(big, big_bytes);
  {
    Session first(home, env);
    ASSERT_TRUE(first.Loaded());
    RegisterUploadKey(first);
    if (::testing::Test::HasFatalFailure()) return;
    Upload(first, big, "up_private");
    if (::testing::Test::HasFatalFailure()) return;
    const std::string at = WaitSegments(first, "holiday.mov", 3, 300s);
    if (SegmentsDone(at, "holiday.mov") < 3) first.Shot("resume-01-not-a-third-in");
    ASSERT_GE(SegmentsDone(at, "holiday.mov"), 3) << at << first.FailLog();
    ASSERT_LT(SegmentsDone(at, "holiday.mov"), 13) << at;
    first.Shot("resume-01-a-third-in");
    first.Kill();
  }
  {
    Session again(home, env);
    ASSERT_TRUE(again.Loaded());
    ASSERT_EQ(again.Nav("Data"), "click ok");
    const std::string row = WaitTaskStatus(again, "holiday.mov", T("upload_status_completed"), 600s);
    again.Shot("resume-02-finished");
    ASSERT_NE(row.find(T("upload_status_completed")), std::string::npos)
        << row << "\n" << again.FailLog() << files.Net().Logs();
    const fs::path back = DownloadPrivate(again, "holiday.mov", 300s);
    again.Shot("resume-03-downloaded");
    ASSERT_FALSE(back.empty()) << again.FailLog();
    EXPECT_TRUE(ReadFile(back) == big_bytes) << back << " holds other bytes";

    again.Quit();
  }
}

// One of the three miners is killed in the middle of a private upload: the task either goes on
// with the others or fails naming the miner, and once the miner is back a retry finishes it; the
// file comes back byte for byte.
TEST(SurvivalTest, APrivateUploadWhoseMinerDiesGoesOnOrSaysWhichMiner) {
  FileNet files("miner-dies");
  ASSERT_TRUE(files.Start());
  const TempHome& home = files.Home();
  NodeNet& net = files.Net();
  Session person(home, files.Env());
  ASSERT_TRUE(person.Loaded());
  RegisterUploadKey(person);
  if (::testing::Test::HasFatalFailure()) return;
  {
    // One miner of three killed mid-upload.
    const fs::path second = home.Path() / "field.mov";
    const std::string second_bytes = RandomBytes(24 * 1024 * 1024, 12);
    WriteFile(second, second_bytes);
    Upload(person, second, "up_private");
    if (::testing::Test::HasFatalFailure()) return;
    WaitSegments(person, "field.mov", 1, 300s);
    net.KillMiner(2);
    const auto settled = [&](const std::string& a) {
      const std::string line = TaskLine(ReadText(a), "field.mov");
      return line.find(T("upload_status_completed")) != std::string::npos ||
             line.find(T("upload_status_failed")) != std::string::npos;
    };
    const std::string line =
        TaskLine(ReadText(AskUntil(person.App(), "read main \"\"", settled, 420s)), "field.mov");
    person.Shot("miner-dies-01-settled");
    ASSERT_TRUE(line.find(T("upload_status_completed")) != std::string::npos ||
                line.find(T("upload_status_failed")) != std::string::npos)
        << line << person.FailLog();
    if (line.find(T("upload_status_failed")) != std::string::npos) {
      // It says which miner, and goes on once the miner is back.
      const std::string killed = net.MinerUrl(2).substr(7);  // host:port
      EXPECT_TRUE(line.find(net.MinerAddress(2)) != std::string::npos ||
                  line.find(killed) != std::string::npos)
          << "the failure does not name the miner: " << line;
      ASSERT_TRUE(net.RestartMiner(2));
      // The task's own retry: the receiving card beside the list has one too.
      ASSERT_EQ(ClickUntilOk(person.App(),
                             "button " + Q(T("uploads_action_retry")) + " in list " + Q(T("uploads_pending")),
                             60s),
                "click ok");
    }
    const std::string done = WaitTaskStatus(person, "field.mov", T("upload_status_completed"), 300s);
    person.Shot("miner-dies-02-finished");
    ASSERT_NE(done.find(T("upload_status_completed")), std::string::npos)
        << done << "\n" << person.FailLog() << net.Logs();
    const fs::path back = DownloadPrivate(person, "field.mov", 300s);
    ASSERT_FALSE(back.empty()) << person.FailLog();
    EXPECT_TRUE(ReadFile(back) == second_bytes) << back << " holds other bytes";
    person.Quit();
  }
}

// A tmpfs of `bytes` mounted at `dir` for the test's life (the process runs as root here);
// Mounted() is false where the test may not mount.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, size_t bytes) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = LastLineOf("mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs " +
                          Q(dir_.string()) + " && echo mounted") == "mounted";
  }
  ~SmallDisk() {
    if (mounted_) (void)LastLineOf("umount -l " + Q(dir_.string()) + " && echo ok");
  }
  bool Mounted() const { return mounted_; }
  // The files on the disk.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) out.push_back(e.path().filename());
    return out;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// A public file of 40 MiB (three segments) on three miners, stored from the data page.
void StoreSurvey(Session& s, const fs::path& file, const std::string& bytes) {
  RegisterUploadKey(s);
  if (::testing::Test::HasFatalFailure()) return;
  WriteFile(file, bytes);
  Upload(s, file, "up_public");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NE(WaitTaskStatus(s, file.filename().string(), T("upload_status_completed"), 300s)
                .find(T("upload_status_completed")),
            std::string::npos)
      << s.FailLog();
}

// Two of the three miners stop answering (frozen: their sockets accept and nothing answers):
// the download stops after its rounds saying too few shards can be reached, and continues, once
// they answer again, to the file byte for byte.
TEST(SurvivalTest, ADownloadThatCannotGoOnSaysWhyAndCanBeContinuedOrCancelled) {
  FileNet files("stuck-download");
  ASSERT_TRUE(files.Start());
  const TempHome& home = files.Home();
  NodeNet& net = files.Net();
  Session s(home, files.Env());
  ASSERT_TRUE(s.Loaded());
  const fs::path file = home.Path() / "survey.tif";
  const std::string bytes = RandomBytes(40 * 1024 * 1024, 21);
  StoreSurvey(s, file, bytes);
  if (::testing::Test::HasFatalFailure()) return;

  // Two of the three miners frozen.
  net.FreezeMiner(0, true);
  net.FreezeMiner(1, true);
  StartDownload(s, "survey.tif", /*is_private=*/false);
  const std::string too_few = T("data_download_too_few_shards").substr(0, 30);
  const std::string told = s.ReadUntil("status", "", too_few, 300s);
  s.Shot("stuck-01-too-few-shards");
  ASSERT_NE(told.find(too_few), std::string::npos) << told << s.FailLog();
  net.FreezeMiner(0, false);
  net.FreezeMiner(1, false);
  const std::string resumable = s.ReadUntil("region", T("data_download_resume_title"), "survey.tif", 60s);
  ASSERT_NE(resumable.find("survey.tif"), std::string::npos) << s.Ask("read main \"\"");
  ASSERT_EQ(ClickUntilOk(s.App(), "button " + Q(T("data_download_resume_continue")) + " in region " +
                                      Q(T("data_download_resume_title")), 60s),
            "click ok");
  const fs::path back = DownloadedTo(s, 300s);
  s.Shot("stuck-02-continued");
  ASSERT_FALSE(back.empty()) << s.FailLog();
  EXPECT_TRUE(ReadFile(back) == bytes) << back << " holds other bytes";
  s.Quit();
}

// The download folder lies on a disk too small for the file: the download fails with the
// disk's words and how much it needs (no other road is tried, whose bytes would land on the same
// disk), and the cancel in its bar removes what it wrote there. Both roads in turn: the shard
// road, whose segments the page writes through the native shard session, and the native ranged
// download of the gateway's copy (the shard session refused once sends the download there).
TEST(SurvivalTest, ADownloadOnAFullDiskSaysSoAndItsCancelRemovesWhatItWrote) {
  FileNet files("full-disk");
  ASSERT_TRUE(files.Start());
  const TempHome& home = files.Home();
  Session s(home, files.Env());
  ASSERT_TRUE(s.Loaded());
  const std::string bytes = RandomBytes(40 * 1024 * 1024, 21);
  StoreSurvey(s, home.Path() / "survey.tif", bytes);
  if (::testing::Test::HasFatalFailure()) return;
  // The download folder on a disk of 20 MiB.
  SmallDisk disk(home.DataDir() / "downloads", 20 * 1024 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "this machine does not let the test mount a small disk";
  for (const std::string road : {"shards", "ranged"}) {
    SCOPED_TRACE("the " + road + " road");
    if (road == "ranged") {
      ASSERT_EQ(s.Ask("refuse-next downloads_shard_start"), "refuse-next ok");
    }
    StartDownload(s, "survey.tif", /*is_private=*/false);
    // Said once, in the download's bar, in the interface's words: with the sizes on the shard
    // road (the page ran it and knows them), without on the ranged one; never the folder's path.
    const std::string said = road == "shards"
                                 ? T("data_download_disk_full").substr(0, T("data_download_disk_full").find("{needed}"))
                                 : T("data_download_disk_full_plain");
    const std::string full = s.ReadUntil("region", "survey.tif", said, 180s);
    s.Shot("stuck-03-disk-full-" + road);
    ASSERT_NE(full.find(said), std::string::npos) << full << s.FailLog();
    if (road == "shards") {
      EXPECT_NE(full.find("MiB"), std::string::npos) << "the failure does not say how much is needed: " << full;
    }
    EXPECT_EQ(full.find(home.DataDir().string()), std::string::npos) << "the bar names the folder: " << full;
    EXPECT_EQ(s.Ask("read status \"\"").find(said), std::string::npos) << "a notice says it again";
    ASSERT_EQ(ClickUntilOk(s.App(), "button " + Q(T("data_download_cancel")) + " in region \"survey.tif\"", 60s),
              "click ok")
        << s.FailLog();
    const std::string cancelled = s.ReadUntil("status", "", T("data_download_cancelled"), 30s);
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !disk.Files().empty() && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms)) {
    }
    s.Shot("stuck-04-cancelled-" + road);
    EXPECT_NE(cancelled.find(T("data_download_cancelled")), std::string::npos) << cancelled;
    EXPECT_EQ(disk.Files(), std::vector<std::string>{}) << "the cancelled download left its files";
    // Neither its bar nor the unfinished list offers it any more.
    EXPECT_TRUE(s.Ask("read region \"survey.tif\"").starts_with("read not found")) << s.Ask("read main \"\"");
    EXPECT_TRUE(s.Ask("read region " + Q(T("data_download_resume_title"))).starts_with("read not found"));
  }
  s.Quit();
}

// The program is killed while its miner runs: the miner, started through OSTREL_MINER_BIN from a
// folder of its own (not the miner the program ships), outlives it well past the minute that
// used to end it (its output then went to pipes nobody read), and the next start takes it over:
// the mining page shows it running with its process id, and its stop ends it.
TEST(SurvivalTest, AMinerLeftRunningByAKilledProgramIsTakenOverAtTheNextStart) {
  TempHome home("miner-left");
  NodeNet net(home.Path(), {kOwnerKey}, /*miners=*/0,
              {{"storagev2", {{"params", {{"min_miner_capacity_bytes", "1000000000"}}}}}});
  ASSERT_TRUE(net.Start());
  std::string sealed;
  ASSERT_TRUE(SealKey(home, kOwnerKey, &sealed));
  const fs::path custom = home.Path() / "tools" / "zelk-miner";
  fs::create_directories(custom.parent_path());
  fs::copy_file(ZELK_MINER_BIN, custom);
  fs::permissions(custom, fs::perms::owner_all);
  const fs::path data_dir = home.Path() / "mining-data";
  fs::create_directories(data_dir);
  const std::string port = std::to_string(http::testing::PortForAChild());
  json state = SealedWalletState(net, AddressOfKey(kOwnerKey), sealed);
  state["mining"] = {{"addr", "127.0.0.1:" + port},
                     {"endpoint", "http://127.0.0.1:" + port},
                     {"dataDir", data_dir.string()},
                     {"capacity", 10000000000},
                     {"stake", "600"},
                     {"p2pListen", ""},
                     {"p2pPeers", ""},
                     {"chainRpc", net.ChainRpc()},
                     {"minerBin", ""}};
  const fs::path page = FirstStartInterface(home, {{"zelk_desktop_state_v1", state.dump()}});
  const std::map<std::string, std::string> env = {{"ZELK_DESKTOP_ASSETS_DIR", page.string()},
                                                  {"ZELK_DESKTOP_FIND_MS", "60000"},
                                                  {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "1000000000"},
                                                  {"OSTREL_MINER_BIN", custom.string()},
                                                  {"OSTREL_MINER_ALLOW_CUSTOM", "1"}};
  const std::string running = R"(read ok "Status\nMining\n)";
  int pid = 0;
  process::ProcessIdentity miner_id;
  {
    Session first(home, env);
    ASSERT_TRUE(first.Loaded());
    ASSERT_EQ(first.Nav("Mining config"), "click ok");
    ASSERT_EQ(first.Click("button", "Stake and register"), "click ok") << first.FailLog();
    ASSERT_NE(first.ReadUntil("status", "", "Staked; the miner is registered on chain.", 90s).find("Staked"),
              std::string::npos)
        << first.FailLog();
    ASSERT_EQ(first.Nav("Mining"), "click ok");
    ASSERT_EQ(first.Click("button", "Start mining"), "click ok") << first.FailLog();
    const std::string card = AskUntilHolds(first.App(), "read region Status", running, 90s);
    if (card.find(running) == std::string::npos) first.Shot("miner-left-01-not-mining");
    ASSERT_NE(card.find(running), std::string::npos)
        << card << "\n" << first.Ask("read status \"\"") << "\n" << first.Ask("read alert \"\"")
        << first.FailLog() << "\nmining log:\n"
        << ReadFile(home.DataDir() / "miner.log") << net.Logs();
    const std::vector<int> miner = ProcessesWith("-data " + data_dir.string());
    ASSERT_EQ(miner.size(), 1u) << first.FailLog();
    pid = miner[0];
    const auto ids = IdentitiesOf(miner);
    ASSERT_EQ(ids.size(), 1u) << "the miner ended at once";
    miner_id = ids[0];
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), custom);
    first.Shot("miner-left-01-mining");
    first.Kill();
  }
  // A minute and more without the program: the miner goes on writing its log, and answers.
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(process::StillRunning(miner_id))
        << "the miner ended " << (i + 1) * 5 << " s after the program";
  }
  ASSERT_NE(LastLineOf("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port + "/health"), "000");
  {
    Session again(home, env);
    ASSERT_TRUE(again.Loaded());
    // The sidebar's mining entry carries the running miner's badge, whose title its name then
    // holds.
    const std::string in_nav = " in navigation " + Q(T("nav_aria"));
    std::string went;
    for (auto end = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(500ms)) {
      went = again.Ask("click button " + Q("Mining " + T("min_running")) + in_nav);
      if (went == "click ok") break;
      went = again.Ask("click button Mining" + in_nav);
      if (went == "click ok") break;
    }
    ASSERT_EQ(went, "click ok") << again.FailLog();
    const std::string card = AskUntilHolds(again.App(), "read region Status", running, 90s);
    again.Shot("miner-left-02-taken-over");
    ASSERT_NE(card.find(running), std::string::npos) << card << again.FailLog();
    EXPECT_EQ(Figure(card, "Process ID"), std::to_string(pid)) << card;
    ASSERT_EQ(again.Click("button", "Stop"), "click ok");
    const std::string stopped = AskUntilHolds(again.App(), "read region Status", R"(read ok "Status\nStopped\n)", 60s);
    again.Shot("miner-left-03-stopped");
    EXPECT_NE(stopped.find("Stopped"), std::string::npos) << stopped;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         process::StillRunning(miner_id) && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms)) {
    }
    EXPECT_FALSE(process::StillRunning(miner_id)) << "the adopted miner was not stopped";
    again.Quit();
  }
}

}  // namespace
}  // namespace zelk::desktop::testing
