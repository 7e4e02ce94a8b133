// zelk_desktop itself under Xvfb and a session bus of its own (the ctest command starts both):
// the page it loads, the command channel, second starts, the screenshot, close and exit.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clients/desktop/src/kept_state/kept_state_file.h"
#include "clients/desktop/src/shell/page_allocator.h"
#include "clients/desktop/src/shell/page_renderer.h"
#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/child_process.h"
#include "clients/desktop/src/shell/tests/fake_tray_host.h"
#include "clients/desktop/src/shell/tests/page_reports.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "clients/desktop/src/shell/tests/seeded_interface.h"
#include "clients/desktop/src/update/sha256_text.h"
#include "clients/desktop/src/update/tests/manifest_signer.h"
#include "clients/desktop/src/testing/tls_release_host.h"
#include "platform/http/curl_client.h"
#include "testing/vectors/vector_file.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;

// The test page, with an xdg-open of the test's own first on PATH: it records its arguments
// (one per line) and succeeds.
std::map<std::string, std::string> TestPage(const TempHome& home) {
  auto bin = home.Path() / "bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \""
           << (home.Path() / "opened.txt").string() << "\"\necho >> \""
           << (home.Path() / "opened.txt").string() << "\"\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // And an xdg-mime that records its arguments the same way.
  {
    std::ofstream script(bin / "xdg-mime");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \""
           << (home.Path() / "mime.txt").string() << "\"\n";
  }
  std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
  // The user's folders: downloads go to "Saved" in the test's home.
  std::filesystem::create_directories(home.Path() / "config");
  std::ofstream(home.Path() / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (home.Path() / "Saved").string() << "\"\n";
  const char* path = std::getenv("PATH");
  return {{"ZELK_DESKTOP_ASSETS_DIR", ZELK_TEST_PAGE_DIR},
          {"XDG_CONFIG_HOME", (home.Path() / "config").string()},
          {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
}

TEST(ShellAppTest, ThePageCallsCommandsUnderThePolicyAndGetsItsAnswers) {
  TempHome home("page");
  AppProcess app(home.Path(), TestPage(home), {"zelk://open/share/start"});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  auto ready = WaitReports(home, "ready", 1, 60s);
  ASSERT_EQ(ready.size(), 1u) << "the page never reported";
  const json& r = ready[0];
  EXPECT_EQ(r["version"], json({{"ok", "0.1.149"}}));
  EXPECT_EQ(r["unknown"], json({{"error", "Command App_Version not found"}}));
  EXPECT_EQ(r["copy_secret"],
            json({{"error",
                   "invalid args `text` for command `copy_secret`: command copy_secret "
                   "missing required key text"}}));
  EXPECT_EQ(r["start_links"], json({{"ok", {"zelk://open/share/start"}}}));
  // The download commands are installed: a shard session that was never started is null.
  EXPECT_EQ(r["shard_status"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["backdrop"], json({{"ok", true}}));
  // The native libraries' commands are installed: a task command refuses a missing key.
  EXPECT_EQ(r["update_install"],
            json({{"error",
                   "invalid args `sha256` for command `update_install`: command "
                   "update_install missing required key sha256"}}));
  // The response's policy allows only the page's own script files: the inline one never ran.
  EXPECT_EQ(r["inline_script_ran"], false);
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["subtle"], true);
  EXPECT_EQ(r["storage"], true);
  EXPECT_EQ(r["listeners"].size(), 2u);

  // A task command answers on the main thread: the link went out normalised, as one
  // argument; the file link started nothing; a call without its key was refused.
  auto external = WaitReports(home, "external", 1, 60s);
  ASSERT_EQ(external.size(), 1u);
  EXPECT_EQ(external[0], json::parse(R"([{"ok": true}, {"ok": false}, {"error":
      "invalid args `url` for command `open_external`: command open_external missing required key url"},
      {"ok": true}])"));
  // Then the downloads folder, made where it was missing: the application data folder's
  // "downloads", where the native downloads go.
  const std::string opened = ReadFile(home.Path() / "opened.txt");
  ASSERT_TRUE(opened.starts_with("https://example.com/a%20b\n\n")) << opened;
  const std::string folder = opened.substr(std::string("https://example.com/a%20b\n\n").size());
  ASSERT_TRUE(folder.ends_with("/downloads\n\n")) << folder;
  EXPECT_TRUE(std::filesystem::is_directory(folder.substr(0, folder.size() - 2))) << folder;
  EXPECT_TRUE(folder.starts_with(home.Path().string())) << folder;

  // The page seals a wallet key, unlocks it in the native signer and signs through it: the
  // signature is the one ethers computes for that key and digest.
  auto wallet = WaitReports(home, "wallet", 1, 60s);
  ASSERT_EQ(wallet.size(), 1u);
  const json& w = wallet[0];
  ASSERT_FALSE(w.contains("error")) << w.dump();
  EXPECT_EQ(w["locked"], true);
  constexpr char kVectors[] = "testing/vectors/desktop_keys.json";
  bool compared = false;
  for (const json& e : vectors::VectorSection(kVectors, "signatures")) {
    if (e["signing_key"] != w["key"] || e["digest"] != w["digest"]) continue;
    EXPECT_EQ(w["signature"], json({{"ok", e["signature"]}}));
    compared = true;
  }
  EXPECT_TRUE(compared) << "no vector for the page's key and digest";
  for (const json& e : vectors::VectorSection(kVectors, "wallets")) {
    if (e["signing_key"] != w["key"]) continue;
    EXPECT_EQ(w["unlocked"], json({{"address", e["address"]},
                                   {"compressedPublicKey", e["compressed_public_key"]}}));
  }

  // The page's two saves landed in the download folder under its name (its last part only),
  // the second beside the first, each with its own bytes.
  const std::filesystem::path saved = home.Path() / "Saved";
  const auto first = saved / "季度 report.txt", second = saved / "季度 report (1).txt";
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline &&
       !(ReadFile(first).size() == 11 && ReadFile(second).size() == 12);) {
    std::this_thread::sleep_for(100ms);
  }
  std::set<std::string> texts = {ReadFile(first), ReadFile(second)};
  EXPECT_EQ(texts, (std::set<std::string>{"saved first", "saved second"}));
  size_t files = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(saved, ec)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
  EXPECT_FALSE(std::filesystem::exists(home.Path() / "季度 report.txt"));

  // No program handles the link schemes in this fresh home: the program made itself their
  // default handler through xdg-mime, not only by its desktop entry.
  EXPECT_EQ(
      ReadFile(home.Path() / "mime.txt"),
      "default\nnetwork.zelk.desktop.desktop\nx-scheme-handler/zelk\nx-scheme-handler/ostrel\n");
  EXPECT_NE(ReadFile(home.Path() / "applications" / "network.zelk.desktop.desktop")
                .find("\nIcon=network.zelk.desktop\n"),
            std::string::npos);
  // The press in the page's drag region started one window move; the one on its button none.
  app.Send("icon?");
  ASSERT_TRUE(app.WaitFor("icon ", 30s, /*prefix=*/true));
  EXPECT_EQ(std::count(app.Lines().begin(), app.Lines().end(), "window drag"), 1);
  // Its windows carry the application's icon.
  app.Send("icon?");
  auto icon = app.WaitFor("icon ", 30s, /*prefix=*/true);
  ASSERT_TRUE(icon);
  EXPECT_NE(icon->find(" default 1 "), std::string::npos) << *icon;

  // The body route: the session's bytes written through it are the finished file's, and what
  // it refuses is answered with its status, the program going on.
  auto body = WaitReports(home, "body", 1, 60s);
  ASSERT_EQ(body.size(), 1u);
  const json& b = body[0];
  ASSERT_FALSE(b.contains("error")) << b.dump();
  EXPECT_EQ(b["first"], 1) << b.dump();
  EXPECT_EQ(b["second"], 2) << b.dump();
  EXPECT_EQ(b["no_session"], json({{"error", "no shard session"}}));
  EXPECT_EQ(b["no_body_command"],
            json({{"error", "Command signer_sign_digest takes no body"}}));
  const auto refusal = [](unsigned status, const std::string& text) {
    return json({{"status", status}, {"answer", {{"error", text}}}});
  };
  EXPECT_EQ(b["refused"],
            json::array({refusal(415, "the body route takes application/octet-stream bodies only"),
                         refusal(405, "the body route takes POST requests only"),
                         refusal(400, "the body is not of its declared length"),
                         refusal(413, "a body of 999999999 bytes is over the route's 8388608"),
                         refusal(400, "invalid query for command `downloads_shard_write`: an "
                                      "unknown key")}));
  // A bundle read back through the route comes as its bytes; a file never chosen, an answer
  // over the route's largest and a read by POST are refused.
  EXPECT_EQ(b["read"], json::array({1, 2, 255})) << b.dump();
  EXPECT_EQ(b["read_into"], json({{"bytes", {0, 1, 2, 255, 7}}, {"in_place", true}})) << b.dump();
  EXPECT_EQ(b["read_refused"],
            json::array({{{"error", "upload source is not allowlisted"},
                          {"said", {{"key", "uploads_err_source_not_allowed"},
                                    {"values", json::object()}}}},
                         refusal(413, "an answer of 8388609 bytes is over the route's 8388608"),
                         refusal(405, "the body route reads `uploads_read_range` by GET requests "
                                      "only")}))
      << b.dump();
  // As many reads at once as the route serves and keeps waiting are each answered.
  json together = json::array();
  const std::vector<int> bytes = {0, 1, 2, 255, 7};
  for (size_t i = 0; i < 20; i++) together.push_back(json::array({bytes[i % 5]}));
  EXPECT_EQ(b["read_together"], together) << b.dump();
  // And as many writes at once: each segment is stored.
  EXPECT_EQ(b["write_refused"], json::array()) << b.dump();
  ASSERT_TRUE(b["write_together"].contains("ok")) << b.dump();
  std::string segments;
  for (char i = 0; i < 20; i++) segments += i;
  EXPECT_EQ(ReadFile(b["write_together"]["ok"]["path"].get<std::string>()), segments);
  ASSERT_TRUE(b["finished"].contains("ok")) << b.dump();
  EXPECT_EQ(ReadFile(b["finished"]["ok"]["path"].get<std::string>()),
            std::string("\x01\x02\x03\x04\x05\xff"));

  auto clipboard = WaitReports(home, "clipboard", 1, 60s);
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_EQ(clipboard[0], json({{"copied", true}, {"before", "s3cret"}, {"after", ""}}));
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// Asks the open chooser for its state until it shows `want` (it reads its folder in the
// background), for up to 20 s; the last state seen, or `want` once a state begins with it when
// `prefix` is set.
std::string ChooserShows(AppProcess& app, const std::string& want, bool prefix) {
  std::string last;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline;) {
    app.Send("chooser?");
    auto line = app.WaitFor("chooser ", 10s, /*prefix=*/true);
    if (!line) break;
    last = *line;
    if (prefix && last.starts_with(want)) return want;
    if (last == want) break;
    std::this_thread::sleep_for(200ms);
  }
  return last;
}

TEST(ShellAppTest, PickFileOpensAtTheGivenFileWithItsNamePreset) {
  TempHome home("pick");
  const std::filesystem::path folder = home.Path() / "docs";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "季度 report.txt") << "x";
  // Sorted first, so a chooser that selects its first entry by itself would show this one.
  std::ofstream(folder / "a.txt") << "x";
  AppProcess app(home.Path(), TestPage(home));
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  struct Case {
    std::string default_path;
    std::string shows;
    bool prefix;  // a folder presets no name: whatever the chooser selects by itself
  } cases[] = {
      {(folder / "季度 report.txt").string(),
       "chooser folder=" + folder.string() + " name=季度 report.txt", false},
      {folder.string(), "chooser folder=" + folder.string() + " name=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_path);
    app.Send("pick-file " + c.default_path);
    EXPECT_EQ(ChooserShows(app, c.shows, c.prefix), c.shows);
    app.Send("chooser-cancel");
    EXPECT_TRUE(app.WaitFor("chooser cancelled", 10s));
    EXPECT_TRUE(app.WaitFor("picked null", 10s));
  }
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

TEST(ShellAppTest, ASecondStartEmitsOnlyAnExactOstrelLinkAsDeepLink) {
  TempHome home("deeplink");
  AppProcess app(home.Path(), TestPage(home));
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  ASSERT_EQ(WaitReports(home, "ready", 1, 60s).size(), 1u);
  // Each second start ends at once after handing its arguments over, in this order.
  EXPECT_EQ(RunSecondStart(home.Path(), {"OSTREL://x"}, 60s), 0);
  EXPECT_EQ(RunSecondStart(home.Path(), {"zelk://open/1"}, 60s), 0);
  EXPECT_EQ(RunSecondStart(home.Path(), {"ostrel://open/share/2"}, 60s), 0);
  auto links = WaitReports(home, "deep-link", 1, 60s);
  auto new_urls = WaitReports(home, "new-url", 2, 60s);
  EXPECT_EQ(links, std::vector<json>{json("ostrel://open/share/2")});
  EXPECT_EQ(new_urls,
            (std::vector<json>{json({"zelk://open/1"}), json({"ostrel://open/share/2"})}));
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

TEST(ShellAppTest, TheProgramLoadsItsEmbeddedPage) {
  TempHome home("embedded");
  // The application's icon installed in the home's icon theme (a 1x1 picture).
  const auto icons = home.Path() / "icons" / "hicolor" / "64x64" / "apps";
  std::filesystem::create_directories(icons);
  constexpr unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f,
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
  };
  std::ofstream(icons / "network.zelk.desktop.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  AppProcess app(home.Path(), {});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  // The page shown is the one embedded at build time (the web interface's, or the shell's own
  // when it was not built): its title is the title of that index.html.
  std::string index = ReadFile(ZELK_TEST_EMBEDDED_INDEX);
  size_t open = index.find("<title>"), close = index.find("</title>");
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
  std::string want = index.substr(open + 7, close - open - 7);
  // The view learns the title from the page's process, which under load may tell it a moment
  // after the load has finished.
  std::optional<std::string> title;
  for (auto until = std::chrono::steady_clock::now() + 30s;;) {
    app.Send("title?");
    title = app.WaitFor("title ", 30s, /*prefix=*/true);
    if (!title || *title != "title " || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "title " + want);
  // The interface draws something of its own (its splash, then its frame): the window is not
  // just the background.
  const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_embedded.png";
  EXPECT_GT(SnapshotUntilNotBlank(app, png), 0.005) << "the window looks blank: " << png;
  // The window shows the embedded picture at first and takes the theme's icon once the page has
  // started.
  std::optional<std::string> icon;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
    app.Send("icon?");
    icon = app.WaitFor("icon ", 30s, /*prefix=*/true);
    if (!icon || icon->ends_with(" named network.zelk.desktop")) break;
  }
  ASSERT_TRUE(icon);
  EXPECT_EQ(*icon, "icon none default 0 network.zelk.desktop named network.zelk.desktop");
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// The page's process dies under the window (killed, as the system kills it when memory runs
// out): the window loads the page again instead of staying blank.
TEST(ShellAppTest, APageWhoseProcessDiesIsLoadedAgain) {
  TempHome home("page-dies");
  AppProcess app(home.Path(), {});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  const std::vector<int> pages = DescendantsNamed(app.Pid(), "WebKitWebProces");
  ASSERT_FALSE(pages.empty()) << "no web process under the program";
  for (int page : pages) ::kill(page, SIGKILL);
  EXPECT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart))
      << "the page was not loaded again after its process died";
  app.Send("title?");
  EXPECT_TRUE(app.WaitFor("title ", 30s, /*prefix=*/true));
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// The value of `name` in the environment process `pid` was started with; nothing when unset
// (or the process is gone).
std::optional<std::string> EnvironmentValue(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// A start with an environment variable the program sets for its page's processes: `given` the
// person's own value (nothing: unset), `want` the value the page's processes must see.
struct ChosenVariableCase {
  const char* name;
  std::optional<std::string> given;
  std::string want;
};

// Starts the program in a home named after `what` with the person's value of `variable` as `c`
// gives it (unset: removed, whatever the test's own environment holds), waits for its page,
// hands the running program to `check` and ends it.
void StartWithVariable(const std::string& what, const std::string& variable,
                       const ChosenVariableCase& c, const std::function<void(AppProcess&)>& check) {
  SCOPED_TRACE(c.name);
  TempHome home(what + "-" + c.name);
  auto env = TestPage(home);
  std::vector<std::string> args;
  if (c.given) {
    env[variable] = *c.given;
  } else {
    args = {"-u", variable, ZELK_DESKTOP_BIN};
  }
  AppProcess app(home.Path(), env, args, c.given ? std::filesystem::path() : "/usr/bin/env");
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  check(app);
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// The page's frames come to the window as shared-memory bitmaps (the window draws without GL
// compositing), without WebKit's DMA-BUF renderer opening an EGL display before the page's
// processes start; a renderer the person chose in their environment stands.
TEST(ShellAppTest, ThePageIsDrawnThroughSharedMemoryUnlessThePersonChoseItsRenderer) {
  using Case = ChosenVariableCase;
  for (const Case& c : {Case{"unset", std::nullopt, "1"}, Case{"chosen-on", "0", "0"},
                        Case{"chosen-off", "1", "1"}}) {
    StartWithVariable("renderer", kDmaBufRendererVariable, c, [&](AppProcess& app) {
      const std::vector<int> pages = DescendantsNamed(app.Pid(), "WebKitWebProces");
      ASSERT_FALSE(pages.empty()) << "no web process under the program";
      for (int page : pages) {
        EXPECT_EQ(EnvironmentValue(page, kDmaBufRendererVariable), c.want);
      }
      const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) /
                       (std::string("zelk_desktop_renderer_") + c.name + ".png");
      EXPECT_GT(SnapshotUntilNotBlank(app, png), 0.005) << "the window looks blank: " << png;
    });
  }
}

// The page's processes start with this program's allocator settings (freed heap given back
// rather than kept at the heap's top), so what a transfer's drawing freed does not stay; settings
// the person gave their environment stand.
TEST(ShellAppTest, ThePagesProcessesGiveFreedHeapBackUnlessThePersonSetTheirAllocator) {
  using Case = ChosenVariableCase;
  for (const Case& c : {Case{"unset", std::nullopt, kPageAllocatorTunables},
                        Case{"chosen", "glibc.malloc.arena_max=1", "glibc.malloc.arena_max=1"}}) {
    StartWithVariable("allocator", kAllocatorTunablesVariable, c, [&](AppProcess& app) {
      std::vector<int> pages = DescendantsNamed(app.Pid(), "WebKitWebProces");
      ASSERT_FALSE(pages.empty()) << "no web process under the program";
      const std::vector<int> network = DescendantsNamed(app.Pid(), "WebKitNetworkPr");
      ASSERT_FALSE(network.empty()) << "no network process under the program";
      pages.insert(pages.end(), network.begin(), network.end());
      // glibc may end the variable's text in place at the first setting it took (each setting
      // is still taken): what the process shows is then the value up to its first ':'.
      const std::string taken = c.want.substr(0, c.want.find(':'));
      for (int page : pages) {
        const auto value = EnvironmentValue(page, kAllocatorTunablesVariable);
        EXPECT_TRUE(value == c.want || value == taken) << value.value_or("(unset)");
      }
    });
  }
}

// The colour of the pixel at the middle of a screenshot.
std::optional<std::array<int, 3>> MiddlePixel(const std::filesystem::path& png) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (image == nullptr) return std::nullopt;
  const int x = gdk_pixbuf_get_width(image) / 2, y = gdk_pixbuf_get_height(image) / 2;
  const guchar* p = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                    x * gdk_pixbuf_get_n_channels(image);
  std::array<int, 3> rgb = {p[0], p[1], p[2]};
  g_object_unref(image);
  return rgb;
}

// Before the page paints, and wherever it draws nothing, the window shows the page's own
// background in the theme it starts in: the appearance the kept copy of its state names, else
// the system's colour scheme as the page itself reads it (GTK_THEME here).
TEST(ShellAppTest, TheWindowShowsThePagesBackgroundInItsThemeBeforeThePagePaints) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // the kept state document's appearance
    std::optional<std::string> theme;   // GTK_THEME
    bool page_sees_dark;
    std::array<int, 3> want;
  };
  const std::array<int, 3> light = {0xf1, 0xf1, 0xef}, dark = {0x0b, 0x0c, 0x0e};
  const Case cases[] = {
      {"stored-dark", "dark", std::nullopt, false, dark},
      {"stored-light-system-dark", "light", "Adwaita:dark", true, light},
      {"system-dark", "system", "Adwaita:dark", true, dark},
      {"nothing-stored-system-dark", std::nullopt, "Adwaita:dark", true, dark},
      {"nothing-stored", std::nullopt, std::nullopt, false, light},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home(std::string("backdrop-") + c.name);
    // A page that draws nothing and never names its background: it reports the colour scheme
    // the webview gives it.
    const std::filesystem::path page = home.Path() / "page";
    std::filesystem::create_directories(page);
    std::ofstream(page / "index.html")
        << "<!doctype html><html><head><meta charset=\"utf-8\"><title>empty</title>"
           "<script src=\"look.js\"></script></head><body></body></html>";
    std::ofstream(page / "look.js")
        << "requestAnimationFrame(() => window.__ZELK_IPC__.invoke(\"log_error\", { payload: "
           "{ step: \"look\", value: { dark: matchMedia(\"(prefers-color-scheme: dark)\")"
           ".matches } } }));";
    std::filesystem::create_directories(home.DataDir());
    if (c.stored) {
      const nlohmann::json state = {{"appearance", *c.stored}, {"language", "en"}};
      const nlohmann::json kept = {{"version", 1},
                                   {"keys", {{"zelk_desktop_state_v1", state.dump()}}}};
      std::ofstream(home.DataDir() / "kept-state", std::ios::binary)
          << kept_state::EncodeKeptState(kept.dump(), 1700000000);
    }
    std::map<std::string, std::string> env = {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}};
    std::vector<std::string> args;
    std::filesystem::path program;
    if (c.theme) {
      env["GTK_THEME"] = *c.theme;
    } else {
      args = {"-u", "GTK_THEME", ZELK_DESKTOP_BIN};
      program = "/usr/bin/env";
    }
    AppProcess app(home.Path(), env, args, program);
    ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
    const auto look = WaitReports(home, "look", 1, 60s);
    ASSERT_EQ(look.size(), 1u) << "the page never reported";
    EXPECT_EQ(look[0]["dark"], c.page_sees_dark);
    const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) /
                     (std::string("zelk_desktop_backdrop_") + c.name + ".png");
    app.Send("snapshot " + png.string());
    ASSERT_TRUE(app.WaitFor("snapshot ok", 60s)) << png;
    EXPECT_EQ(MiddlePixel(png), c.want) << png;
    app.Send("quit");
    EXPECT_EQ(app.WaitExit(30s), 0);
  }
}

// The embedded interface against a real chain: fakenet in node mode (the chain application's
// modules in blocks). The interface is given the node's gateway as its chain URL through a state
// document written before it starts (a script of the test, beside the embedded files, that runs
// before the interface's module); once the overview's block height shows a number, the script
// puts it in the page's title. The window's screenshot shows the overview with that height.
TEST(ShellAppTest, TheOverviewShowsTheHeightOfARealChain) {
  TempHome home("overview");
  Child node({ZELK_FAKENET_BIN, "-listen", "127.0.0.1:0", "-node", "-block-interval", "200ms"}, {},
             home.Path() / "fakenet.log");
  const std::string gateway = WaitNamed(node, "gateway", 60s);
  ASSERT_FALSE(gateway.empty()) << "fakenet did not start:\n" << node.Log();

  json state = OneWalletState(gateway, "0x52908400098527886e0f7030069857d2e4169ee7");
  state["assets"] = {{{"id", "asset_1"},
                      {"fileName", "quarterly-report.pdf"},
                      {"fileSize", 1843200},
                      {"status", "active"},
                      {"access", "private"},
                      {"cidMode", "unique"},
                      {"storageClass", "permanent"},
                      {"createdAt", 1700000000000},
                      {"owner", "0x52908400098527886e0f7030069857d2e4169ee7"}}};
  // Once the splash is gone and the frame holds the node's status (its node dot is online), the
  // script names the overview's block height in the title ("-" while the status has none).
  const std::filesystem::path page = SeededInterface(
      home, ZELK_TEST_EMBEDDED_INDEX, state,
      "setInterval(() => {\n"
      "  const tile = [...document.querySelectorAll('.metric')].find((m) =>"
      " m.textContent.includes('Block height'));\n"
      "  const online = document.querySelector('.sidebar-footer .node-dot.online');\n"
      "  const splash = document.querySelector('.splash-overlay');\n"
      "  if (splash && getComputedStyle(splash).visibility !== 'hidden') return;\n"
      "  if (!tile || !online) return;\n"
      "  const value = tile.querySelector('.kpi-value').textContent;\n"
      "  document.title = 'overview ' + (/^\\d+$/.test(value) ? value : '-');\n"
      "}, 200);\n");

  http::CurlClient http;
  auto answer = http.Do({.method = "GET", .url = gateway + "/status"}, http::CancelToken());
  ASSERT_TRUE(answer && answer->status == 200);
  const json status = json::parse(answer->body, nullptr, false);
  ASSERT_TRUE(status.is_object());
  const bool has_height = status.contains("height");

  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  std::string title;
  const auto ready = [&] {
    return title.starts_with("title overview ") && (!has_height || title != "title overview -");
  };
  for (auto deadline = std::chrono::steady_clock::now() + 90s;
       !ready() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(500ms)) {
    app.Send("title?");
    title = app.WaitFor("title ", 30s, /*prefix=*/true).value_or("");
  }
  ASSERT_TRUE(ready()) << "the overview never showed the node's status: " << title;
  const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_overview.png";
  EXPECT_GT(SnapshotUntilNotBlank(app, png), 0.005) << "the window looks blank: " << png;
  if (has_height) {
    const long shown = std::stol(title.substr(15));
    auto later = http.Do({.method = "GET", .url = gateway + "/status"}, http::CancelToken());
    ASSERT_TRUE(later && later->status == 200);
    const json now = json::parse(later->body, nullptr, false);
    const long height = now["height"].is_string() ? std::stol(now["height"].get<std::string>())
                                                  : now["height"].get<long>();
    EXPECT_GT(shown, 0);
    EXPECT_LE(shown, height);
  }
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
  // The node's status names no height yet; the overview held the status and showed "—".
  if (!has_height) GTEST_SKIP() << "the node's /status carries no height to compare with";
}

// The PIN lock of the real program: a PIN set in the security tab protects the key file, and the
// next start shows the lock screen until the PIN is given (a wrong one is refused first). The
// page is driven by a script beside the embedded files, which types and clicks as a person
// would and names each step it reached in the page's title.
namespace {

constexpr char kPinDriver[] = R"js(
const steps = [];
const say = (t) => { document.title = t; };
const visible = () => {
  const splash = document.querySelector('.splash-overlay');
  return !splash || getComputedStyle(splash).visibility === 'hidden';
};
const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim().startsWith(text));
const typeInto = (input, value) => {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const wait = async (what, limit = 30000) => {
  for (const end = Date.now() + limit; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const got = what();
    if (got) return got;
  }
  throw new Error('waited too long');
};
const startupSwitch = () => document.querySelector('[role=switch][aria-label="Verify at launch"]');
const keyfile = () => window.zelkDesktop.keyfileStatus();
async function openSecurity() {
  await wait(() => visible() && document.querySelector('[data-testid=app-root]'));
  byText('.sidebar button', 'Settings').click();
  (await wait(() => byText('.sidebar button', 'Security'))).click();
}
async function createWallet() {
  await wait(() => visible() && document.querySelector('[data-testid=app-root]'));
  byText('.sidebar button', 'Wallet').click();
  (await wait(() => byText('button', 'Create mnemonic wallet'))).click();
  await wait(() => document.querySelector('.wallet-row .row-menu-trigger'));
}
// The wallet's private key shown behind the key-export gate, which sets a first PIN: the lock at
// start stays off for it, and the secret stays unwrapped.
async function pinAtExportGate() {
  document.querySelector('.wallet-row .row-menu-trigger').click();
  (await wait(() => byText('.row-menu-panel button', 'Show private key'))).click();
  const dialog = await wait(() => document.querySelector('dialog[open]'));
  const fields = dialog.querySelectorAll('input');
  typeInto(fields[0], '2468');
  typeInto(fields[1], '2468');
  dialog.querySelector('form').requestSubmit();
  await wait(() => document.querySelector('.secret-card .secret-value'));
}
async function setPinInSecurityTab() {
  await openSecurity();
  (await wait(() => byText('.security-row', 'Wallet password'))).click();
  const dialog = await wait(() => document.querySelector('dialog[open]'));
  const fields = dialog.querySelectorAll('input');
  typeInto(fields[0], '2468');
  typeInto(fields[1], '2468');
  byText('dialog button', 'Set PIN').click();
  await wait(() => !document.querySelector('dialog[open]') && byText('.security-row', 'Wallet password')?.textContent.includes('Set'));
}
async function switchOn() {
  (await wait(startupSwitch)).click();
  const dialog = await wait(() => document.querySelector('dialog[open]'));
  typeInto(dialog.querySelector('input'), '2468');
  dialog.querySelector('form').requestSubmit();
  await wait(() => !document.querySelector('dialog[open]') && startupSwitch()?.getAttribute('aria-checked') === 'true');
}
async function switchOff() {
  (await wait(startupSwitch)).click();
  (await wait(() => byText('dialog[open] button', 'Turn off'))).click();
  await wait(() => startupSwitch()?.getAttribute('aria-checked') === 'false');
}
async function reportWrapped(step) {
  const status = await keyfile();
  say(status.protected ? 'pin set' : 'pin not protected after ' + step);
}
// The ways of turning the lock at start on, each after a wallet was made.
async function setPin() {
  await createWallet();
  await setPinInSecurityTab();
  await reportWrapped('the PIN set in the security tab');
}
async function pinAtGateThenSwitch() {
  await createWallet();
  await pinAtExportGate();
  if ((await keyfile()).protected) return say('failed: the key-export gate wrapped the secret');
  await openSecurity();
  await switchOn();
  await reportWrapped('the switch');
}
async function switchOffThenOn() {
  await createWallet();
  await setPinInSecurityTab();
  await switchOff();
  if ((await keyfile()).protected) return say('failed: the secret stayed wrapped with the switch off');
  await switchOn();
  await reportWrapped('the switch turned on again');
}
// A sealed wallet key of the state the page keeps, or nothing.
function sealedWallet() {
  const stored = JSON.parse(localStorage.getItem('zelk_desktop_state_v1') || '{}');
  return (stored.wallets || []).find((w) => typeof w.privateKey === 'string' && w.privateKey.startsWith('safe:'));
}
const opens = (wallet) => window.zelkDesktop.decryptSecret(wallet.privateKey.slice(5)).then(() => true, () => false);
async function unlock() {
  await wait(() => visible() && byText('h1', 'Locked'));
  const status = await keyfile();
  if (!status.protected || status.unlocked) return say('not locked ' + JSON.stringify(status));
  // What went wrong is said at the end: the keyring is the session's, shared by the tests after
  // this one, and is unlocked and left without a PIN, as it was found, whatever happens here.
  const problems = [];
  // Before the PIN nothing opens: no sealed text, no key for the signer.
  const wallet = sealedWallet();
  if (!wallet) problems.push('no sealed wallet to try');
  else if (await opens(wallet)) problems.push('a sealed key opened before the PIN');
  else if (await window.zelkDesktop.unlockWallet(wallet.address, wallet.privateKey).then((k) => !!k, () => false)) {
    problems.push('the signer took a wallet key before the PIN');
  }
  say('locked');
  await new Promise((r) => setTimeout(r, 1500));
  const field = document.querySelector('.lock-card input');
  typeInto(field, '1357');
  document.querySelector('form.lock-card').requestSubmit();
  await wait(() => document.querySelector('.lock-card [role=alert]')?.textContent === 'Wrong PIN. 5 more wrong PINs lock PIN entry for 30s.');
  await wait(() => document.activeElement === field, 3000).catch(() => {
    const active = document.activeElement;
    problems.push('the PIN field lost the focus after a wrong PIN (' + (active ? active.tagName + '.' + active.className : 'none') + ', disabled=' + field.disabled + ')');
  });
  typeInto(field, '2468');
  document.querySelector('form.lock-card').requestSubmit();
  await wait(() => document.querySelector('[data-testid=app-root]'));
  const after = await keyfile();
  if (!after.unlocked || after.failures !== 0) problems.push('still locked ' + JSON.stringify(after));
  if (wallet && !(await opens(wallet))) problems.push('the sealed key does not open after the PIN');
  await window.zelkDesktop.unprotectKeyfile();
  const left = await keyfile();
  if (left.protected) problems.push('pin not removed ' + JSON.stringify(left));
  say(problems.length ? 'failed: ' + problems.join('; ') : 'unlocked');
}
async function revealAndCopy() {
  const until = (label, what) => wait(what, 60000).catch(() => { throw new Error('no ' + label); });
  await until('interface', () => visible() && document.querySelector('[data-testid=app-root]'));
  byText('.sidebar button', 'Wallet').click();
  (await until('create button', () => byText('button', 'Create mnemonic wallet'))).click();
  (await until('wallet row', () => document.querySelector('.wallet-row .row-menu-trigger'))).click();
  (await until('menu item', () => byText('.row-menu-panel button', 'Show private key'))).click();
  const dialog = await until('PIN gate', () => document.querySelector('dialog[open]'));
  const fields = dialog.querySelectorAll('input');
  typeInto(fields[0], '2468');
  typeInto(fields[1], '2468');
  dialog.querySelector('form').requestSubmit();
  const key = (await until('revealed key', () => document.querySelector('.secret-card .secret-value'))).textContent.trim();
  byText('.secret-card button', 'Copy').click();
  await until('copied mark', () => byText('.secret-card button', 'Copied'));
  const held = await window.zelkDesktop.readClipboardText();
  if (held !== key) return say('failed: the clipboard holds ' + held.length + ' characters');
  say('copied');
  for (const end = Date.now() + 60000; Date.now() < end; await new Promise((r) => setTimeout(r, 500))) {
    if ((await window.zelkDesktop.readClipboardText()) === '') return say('cleared');
  }
  say('failed: still on the clipboard');
}
)js";

void WritePinPage(const std::filesystem::path& page, const std::string& step) {
  std::filesystem::remove_all(page);
  std::filesystem::copy(std::filesystem::path(ZELK_TEST_EMBEDDED_INDEX).parent_path(), page,
                        std::filesystem::copy_options::recursive);
  std::string index = ReadFile(page / "index.html");
  const size_t head = index.find("<head>");
  ASSERT_NE(head, std::string::npos);
  index.insert(head + 6, "<script src=\"./pin-driver.js\"></script>");
  std::ofstream(page / "index.html", std::ios::trunc) << index;
  const json state = {{"language", "en"}, {"wallets", json::array()}};
  std::ofstream(page / "pin-driver.js", std::ios::trunc)
      << "if (!localStorage.getItem('zelk_desktop_state_v1')) localStorage.setItem("
      << "'zelk_desktop_state_v1', " << json(state.dump()).dump() << ");\n"
      << kPinDriver << "\nwindow.addEventListener('load', () => " << step
      << "().catch((e) => say('failed ' + e.message)));\n";
}

std::string TitleOnceOneOf(AppProcess& app, const std::vector<std::string>& wanted) {
  std::string title;
  for (auto deadline = std::chrono::steady_clock::now() + 120s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
    app.Send("title?");
    title = app.WaitFor("title ", 30s, /*prefix=*/true).value_or("");
    for (const std::string& w : wanted) {
      if (title == "title " + w) return w;
    }
    if (title.starts_with("title failed") || title.starts_with("title not ") ||
        title.starts_with("title still") || title.starts_with("title pin not")) {
      return title;
    }
  }
  return title;
}

}  // namespace

// Each way of turning the lock at start on holds across a restart: the PIN set in the security
// tab; a PIN set at the key-export gate (which leaves the lock off), then the switch; and the
// switch turned off and on again.
TEST(ShellAppTest, APinLocksTheKeyFileUntilTheNextStartIsGivenIt) {
  const struct {
    const char* name;
    const char* step;
  } ways[] = {
      {"security-tab", "setPin"},
      {"export-gate-then-switch", "pinAtGateThenSwitch"},
      {"switch-off-then-on", "switchOffThenOn"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    TempHome home(std::string("pin-lock-") + way.name);
    const std::filesystem::path page = home.Path() / "page";
    {
      WritePinPage(page, way.step);
      AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}});
      ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
      ASSERT_EQ(TitleOnceOneOf(app, {"pin set"}), "pin set");
      const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) /
                       (std::string("zelk_desktop_pin_set_") + way.name + ".png");
      app.Send("snapshot-page " + png.string());
      EXPECT_TRUE(app.WaitFor("snapshot ok", 60s)) << png;
      app.Send("quit");
      EXPECT_EQ(app.WaitExit(30s), 0);
    }
    WritePinPage(page, "unlock");
    AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}});
    ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
    ASSERT_EQ(TitleOnceOneOf(app, {"locked", "unlocked"}), "locked");
    const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) /
                     (std::string("zelk_desktop_lock_screen_") + way.name + ".png");
    EXPECT_GT(SnapshotUntilNotBlank(app, png), 0.005) << png;
    EXPECT_EQ(TitleOnceOneOf(app, {"unlocked"}), "unlocked");
    app.Send("quit");
    EXPECT_EQ(app.WaitExit(30s), 0);
  }
}

// A private key revealed on the wallet page (behind a first PIN) goes to the system clipboard
// through the native secret copy, and the clipboard is emptied again after its time.
TEST(ShellAppTest, ARevealedKeyStaysOnTheClipboardOnlyForItsTime) {
  TempHome home("secret-copy");
  const std::filesystem::path page = home.Path() / "page";
  WritePinPage(page, "revealAndCopy");
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  ASSERT_EQ(TitleOnceOneOf(app, {"copied"}), "copied");
  const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_key_revealed.png";
  app.Send("snapshot-page " + png.string());
  EXPECT_TRUE(app.WaitFor("snapshot ok", 60s)) << png;
  EXPECT_EQ(TitleOnceOneOf(app, {"cleared"}), "cleared");
  const auto window_png =
      std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_key_cleared.png";
  EXPECT_GT(SnapshotUntilNotBlank(app, window_png), 0.005) << window_png;
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// The update offer of the real program against a release host on loopback (HTTPS under a
// certificate of the test's, which test mode lets the webview and the native download trust):
// at start the page finds the newer signed release and the sidebar shows its card; the card's
// download fetches the package natively, checks it against the signed manifest and hands it to
// the desktop's opener (xdg-open, the test's own first on PATH), never running it. The opener
// fails the first time: the card says so and stays; the second try succeeds and the card goes.
TEST(ShellAppTest, AnUpdateIsOfferedAtStartAndHandedToTheSystemInstallerFromTheCard) {
  TempHome home("update");
  const std::string package = "!<arch>\ndebian-binary   the test's package\n";
  const std::string deb = "zelk-desktop_999.0.0_amd64.deb";
  const update::testing::ManifestSigner signer(
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
  update::Sha256Stream digest;
  digest.Update(package);
  const std::string manifest = signer
                                   .Sign({{"version", "999.0.0"},
                                          {"notes", "修复"},
                                          {"notesEn", "Fixes"},
                                          {"linux_x64", deb},
                                          {"linux_x64_sha256", digest.FinishHex()}})
                                   .dump();
  desktop::testing::TlsReleaseHost host(home.Path().string(), [&](const std::string& head) {
    const std::string line = head.substr(0, head.find("\r\n"));
    if (line.find(" /desktop/version.json ") != std::string::npos) {
      return desktop::testing::TlsReleaseHost::Reply(
          200, manifest, "Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n");
    }
    if (line.find(" /desktop/" + deb + " ") != std::string::npos) {
      return desktop::testing::TlsReleaseHost::Reply(200, package);
    }
    return desktop::testing::TlsReleaseHost::Reply(404, "no");
  });
  std::map<std::string, std::string> env = TestPage(home);
  // The opener: the first call fails, later ones record the file they are handed.
  const std::filesystem::path opened = home.Path() / "opened.txt";
  {
    std::ofstream script(home.Path() / "bin" / "xdg-open", std::ios::trunc);
    script << "#!/bin/sh\nif [ ! -e '" << (home.Path() / "refused").string() << "' ]; then touch '"
           << (home.Path() / "refused").string() << "'; exit 4; fi\nprintf '%s\\n' \"$1\" >> '"
           << opened.string() << "'\n";
  }
  env["ZELK_DESKTOP_ASSETS_DIR"] = SeededInterface(home, ZELK_TEST_EMBEDDED_INDEX,
                                                   {{"language", "en"}, {"wallets", json::array()}})
                                       .string();
  env["ZELK_DESKTOP_TEST_RELEASE_BASE"] = "https://127.0.0.1:" + std::to_string(host.Port());
  env["ZELK_DESKTOP_TEST_UPDATE_SIGNER"] = signer.AddressText();
  env["ZELK_DESKTOP_TEST_RELEASE_CERT"] = host.CaFile();
  AppProcess app(home.Path(), env);
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));

  const std::string card = R"(read region "Update available")";
  const std::string offered = AskUntilHolds(app, card, "v999.0.0", 90s);
  ASSERT_NE(ReadText(offered).find("v999.0.0"), std::string::npos) << offered;
  EXPECT_EQ(host.Requests("/desktop/version.json"), 1);
  const auto offer_png =
      std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_update_offer.png";
  EXPECT_GT(SnapshotUntilNotBlank(app, offer_png), 0.005) << offer_png;

  const std::string download = R"(click button "Download" in region "Update available")";
  ASSERT_EQ(app.Ask(download), "click ok");
  const std::string refused = AskUntilHolds(app, card, "could not be installed", 60s);
  // What happened and what to do; the opener's own words stay under "Details".
  EXPECT_NE(ReadText(refused).find("The update could not be installed: the system could not open "
                                   "the downloaded installer."),
            std::string::npos)
      << refused;
  const auto refused_png =
      std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_update_refused.png";
  EXPECT_GT(SnapshotUntilNotBlank(app, refused_png), 0.005) << refused_png;

  ASSERT_EQ(app.Ask(download), "click ok");
  const std::string gone = AskUntil(
      app, card, [](const std::string& a) { return a.starts_with("read not found"); }, 60s);
  EXPECT_TRUE(gone.starts_with("read not found")) << gone;
  std::string handed = ReadFile(opened);
  ASSERT_FALSE(handed.empty()) << "the package was never handed to the opener";
  handed.pop_back();
  EXPECT_EQ(handed.find('\n'), std::string::npos) << handed;
  EXPECT_TRUE(handed.ends_with("-" + deb)) << handed;
  EXPECT_EQ(ReadFile(handed), package);
  EXPECT_EQ(host.Requests("/desktop/" + deb), 2);
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// A running miner keeps its volume's lock in ~/.zelk/miner-locks and in the machine's folder,
// $ProgramData/zelk/miner-locks (/var/tmp/zelk/miner-locks without it), and the program reads
// both before a start: a test's program has a HOME and a ProgramData of its own (and its data
// folder, where a blank data directory goes), so that a miner of another run, or one a killed
// program left, never refuses its start.
TEST(ShellAppTest, ATestsProgramHasAHomeAMachineFolderAndADataFolderOfItsOwn) {
  TempHome home("own-folders");
  AppProcess env(home.Path(), {}, {}, "/usr/bin/env");
  for (const auto& [name, path] : {std::pair{"HOME", home.Path() / "home"},
                                   std::pair{"ProgramData", home.Path() / "programdata"},
                                   std::pair{"XDG_DATA_HOME", home.Path()}}) {
    EXPECT_TRUE(env.WaitFor(std::string(name) + "=" + path.string(), 10s)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
  }
  EXPECT_EQ(env.WaitExit(10s), 0);
}

// The screenshot check on the test page, whose content stays put.
TEST(ShellAppTest, TheWindowUnderXvfbIsNotBlank) {
  TempHome home("shot");
  AppProcess app(home.Path(), TestPage(home));
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_window.png";
  EXPECT_GT(SnapshotUntilNotBlank(app, png), 0.005) << "the window looks blank: " << png;
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

TEST(ShellAppTest, WithoutATrayHostClosingTheWindowQuits) {
  TempHome home("notray");
  AppProcess app(home.Path(), TestPage(home));
  ASSERT_TRUE(app.WaitFor("tray absent", kStart));
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  // The window's state is saved soon after it changes (here: shown), not only at the exit: a
  // crash keeps it.
  const auto state = home.DataDir() / ".window-state.json";
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !std::filesystem::exists(state) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(std::filesystem::exists(state)) << "not saved while the program runs";
  EXPECT_NE(ReadFile(state).find(R"("visible":true)"), std::string::npos) << ReadFile(state);
  app.Send("close");
  EXPECT_TRUE(app.WaitFor("exiting", 30s));
  EXPECT_EQ(app.WaitExit(30s), 0);
  EXPECT_TRUE(std::filesystem::exists(home.DataDir() / ".window-state.json"));
}

TEST(ShellAppTest, WithATrayClosingHidesTheWindowAndTheTrayShowsIt) {
  FakeTrayHost host;
  ASSERT_TRUE(host.Ready());
  TempHome home("tray");
  // The test page names no language: the tray speaks the system's, here Chinese.
  auto env = TestPage(home);
  env["LANGUAGE"] = "zh_CN";
  AppProcess app(home.Path(), env);
  ASSERT_TRUE(app.WaitFor("tray ready", kStart));
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  using Item = FakeTrayHost::MenuItem;
  const std::vector<Item> stopped = {{"显示主窗口", true, false},
                                     {"打开挖矿页", true, false},
                                     {"挖矿：已停止", false, false},
                                     {"", true, true},
                                     {"退出 Zelk", true, false}};
  std::vector<Item> menu;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       menu != stopped && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    menu = host.Menu();
  }
  EXPECT_GE(host.RegisteredItems(), 1);
  EXPECT_EQ(menu, stopped);
  app.Send("close");
  ASSERT_TRUE(app.WaitFor("hidden", 30s));
  app.Send("visible?");
  EXPECT_TRUE(app.WaitFor("visible 0", 30s));
  app.Send("tray show");
  app.Send("visible?");
  EXPECT_TRUE(app.WaitFor("visible 1", 30s));
  // Nothing mines, so the tray's quit exits at once, without a dialog.
  app.Send("tray quit");
  EXPECT_TRUE(app.WaitFor("exiting", 30s));
  EXPECT_EQ(app.WaitExit(30s), 0);
  for (const auto& line : app.Lines()) EXPECT_NE(line, "exit-dialog");
}

// The tray speaks the interface's language from the page's start, and follows it when the
// person switches it: the interface set to Chinese on an English system, then to English.
TEST(ShellAppTest, TheTrayFollowsTheInterfaceLanguage) {
  FakeTrayHost host;
  ASSERT_TRUE(host.Ready());
  TempHome home("tray-language");
  json state = OneWalletState("http://127.0.0.1:9", "0x52908400098527886e0f7030069857d2e4169ee7");
  state["language"] = "zh";
  // A button that chooses English in the settings' language list, as a person chooses it there
  // (the test's lines press buttons; they pick no options), once the list is shown: the settings
  // page's code comes a little after its first showing.
  const std::string script = R"(addEventListener("DOMContentLoaded", () => {
    const b = document.createElement("button");
    b.textContent = "Switch to English";
    b.style.cssText = "position:fixed;bottom:0;right:0;z-index:2147483647";
    const pick = () => {
      const list = [...document.querySelectorAll("select")].find((s) => s.querySelector('option[value="en"]'));
      if (!list) return void setTimeout(pick, 100);
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(list, "en");
      list.dispatchEvent(new Event("change", { bubbles: true }));
    };
    b.onclick = pick;
    document.body.append(b);
  });)";
  const auto page = SeededInterface(home, ZELK_TEST_EMBEDDED_INDEX, state, script);
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}, {"LANGUAGE", "en_US"}});
  ASSERT_TRUE(app.WaitFor("tray ready", kStart));
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  using Item = FakeTrayHost::MenuItem;
  const auto menu_becomes = [&](const std::vector<Item>& want) {
    std::vector<Item> menu;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         menu != want && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
      menu = host.Menu();
    }
    return menu;
  };
  const std::vector<Item> zh = {{"显示主窗口", true, false},
                                {"打开挖矿页", true, false},
                                {"挖矿：已停止", false, false},
                                {"", true, true},
                                {"退出 Zelk", true, false}};
  // The shell says "language" as it takes the page's language, which it reads every 2 s: the
  // line may come before the page's "loaded" or a click's answer, and be read by their waits.
  EXPECT_EQ(menu_becomes(zh), zh);
  EXPECT_TRUE(Printed(app, "language zh", 30s));
  ASSERT_EQ(ClickUntilOk(app, "button 设置", 60s), "click ok");
  std::string clicked;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       clicked != "click ok" && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(500ms)) {
    clicked = app.Ask("click button \"Switch to English\"");
  }
  ASSERT_EQ(clicked, "click ok");
  const std::vector<Item> en = {{"Show main window", true, false},
                                {"Open mining page", true, false},
                                {"Mining: stopped", false, false},
                                {"", true, true},
                                {"Quit Zelk", true, false}};
  EXPECT_EQ(menu_becomes(en), en);
  EXPECT_TRUE(Printed(app, "language en", 30s));
  app.Send("tray quit");
  EXPECT_TRUE(app.WaitFor("exiting", 30s));
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// A child that stands for a miner ignoring the stop request. It dies with the test, holds
// none of its output, and is reaped by a thread of its own so that the shell sees it end; the
// destructor kills and reaps it whatever the test did.
class StubbornMiner {
 public:
  StubbornMiner() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::signal(SIGTERM, SIG_IGN);
      for (;;) ::pause();
    }
    reaper_ = std::thread([this] {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
    });
  }
  ~StubbornMiner() {
    ::kill(pid_, SIGKILL);
    reaper_.join();
  }
  pid_t Pid() const { return pid_; }
  bool Reaped() const { return reaped_; }

 private:
  pid_t pid_ = -1;
  std::atomic<bool> reaped_{false};
  std::thread reaper_;
};

TEST(ShellAppTest, ExitAsksWhileMiningAndThenStopsTheMinerWithinTheLimit) {
  TempHome home("exit");
  StubbornMiner miner;
  {
    FakeTrayHost host;
    ASSERT_TRUE(host.Ready());
    // A Chinese system: the interface, and with it the tray, speaks Chinese.
    AppProcess app(home.Path(), {{"ZELK_DESKTOP_TEST_MINER_PID", std::to_string(miner.Pid())},
                                 {"LANGUAGE", "zh_CN"}});
    ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
    // The tray follows the mining state within about 2 s.
    std::vector<FakeTrayHost::MenuItem> menu;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         (menu.size() < 3 || menu[2].label != "停止挖矿") &&
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
      menu = host.Menu();
    }
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[2], (FakeTrayHost::MenuItem{"停止挖矿", true, false}));
    // With a tray, closing hides; the exit is asked for through the tray's quit.
    app.Send("tray quit");
    ASSERT_TRUE(app.WaitFor("exit-dialog", 30s));
    app.Send("exit-answer no");
    app.Send("visible?");
    EXPECT_TRUE(app.WaitFor("visible 1", 30s));  // still running, miner untouched
    EXPECT_FALSE(miner.Reaped());
    app.Send("quit");
    ASSERT_TRUE(app.WaitFor("exit-dialog", 30s));
    app.Send("exit-answer yes");
    ASSERT_TRUE(app.WaitFor("exiting", 30s));
    auto stopped = app.WaitFor("stopped ", 30s, /*prefix=*/true);
    ASSERT_TRUE(stopped);
    EXPECT_NE(stopped->find("asked=1 killed=1"), std::string::npos) << *stopped;
    long ms = std::stol(stopped->substr(stopped->find("ms=") + 3));
    std::printf("exit stop: %s\n", stopped->c_str());
    EXPECT_GE(ms, 5'800);
    EXPECT_LT(ms, 5'800 + 3'000);
    EXPECT_EQ(app.WaitExit(30s), 0);
  }
  // The shell killed it: the reaper sees it end at once.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !miner.Reaped() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(miner.Reaped());
}

}  // namespace
}  // namespace zelk::desktop::testing
