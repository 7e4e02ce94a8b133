// The page's calls that wait for something outside the program, in the real window under Xvfb:
// a notification (the notification server answers over the session bus, a tap on it brings
// the window back) and the file choosers (open until the person answers, closed at the exit).
// The window keeps answering the person meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/fake_notification_server.h"
#include "clients/desktop/src/shell/tests/fake_tray_host.h"

namespace zelk::desktop::testing {
namespace {

// A notification's title and body that mean something else as markup.
constexpr char kMarkedTitle[] = "Q&A <b>done</b>";
constexpr char kMarkedBody[] = "<b>Q&A</b>.pdf is stored: 1 > 0 &amp; \"it's\" <a href=x>";

// A page whose buttons make the calls, each writing its answer into an output of its own.
std::filesystem::path CallsPage(const TempHome& home, const std::filesystem::path& folder) {
  const auto page = home.Path() / "calls-page";
  std::filesystem::create_directories(page);
  std::ofstream(page / "index.html") << R"(<!doctype html>
<html><head><meta charset="utf-8"><title>calls page</title><script src="calls.js"></script></head>
<body>
<button id="save">Save</button> <output id="saved" aria-label="Saved"></output>
<button id="notify">Notify</button> <output id="notified" aria-label="Notified"></output>
<button id="marked">Notify marked</button> <output id="marked-out" aria-label="Marked"></output>
<output id="went" aria-label="Went"></output>
<button id="files">Choose files</button> <button id="folder">Choose folder</button>
<output id="chosen" aria-label="Chosen"></output>
</body></html>
)";
  std::ofstream(page / "calls.js") << R"(
window.addEventListener('DOMContentLoaded', () => {
  const ipc = window.__ZELK_IPC__;
  const show = (id, value) => { document.getElementById(id).textContent = value; };
  const answer = (id, call) => call.then((v) => show(id, JSON.stringify(v)), (e) => show(id, 'error ' + e));
  let saves = 0;
  document.getElementById('save').addEventListener('click', () => show('saved', 'saved ' + (++saves)));
  document.getElementById('notify').addEventListener('click', () =>
    answer('notified', ipc.invoke('notify', { payload: { title: 'Upload finished', body: 'report.pdf is stored' } })));
  document.getElementById('marked').addEventListener('click', () => {
    show('marked-out', '');
    answer('marked-out', ipc.invoke('notify', { payload: { title: )"
                                   << nlohmann::json(kMarkedTitle).dump() << R"(, body: )"
                                   << nlohmann::json(kMarkedBody).dump() << R"( } }));
  });
  const heard = ipc.transformCallback((e) => show('went', 'went ' + e.payload));
  ipc.invoke('plugin:event|listen', { event: 'notification:navigate', target: { kind: 'Any' }, handler: heard });
  document.getElementById('files').addEventListener('click', () =>
    answer('chosen', ipc.invoke('uploads_pick_files', {}).then((files) => files.map((f) => f.name))));
  document.getElementById('folder').addEventListener('click', () =>
    answer('chosen', ipc.invoke('pick_directory', { default_path: )"
                                   << nlohmann::json(folder.string()).dump() << R"( })));
});
)";
  return page;
}

// Sends one of the lines whose answer begins with another word ("visible?" answers
// "visible 1", "chooser-cancel" "chooser cancelled") and waits for that answer.
std::string Query(AppProcess& app, const std::string& line) {
  app.Send(line);
  const std::string word = line.substr(0, line.find_first_of("?-"));
  return app.WaitFor(word + " ", 30s, /*prefix=*/true).value_or("");
}

// Asks `line` until its answer is `want`, for up to `limit`; the last answer.
std::string AskUntil(AppProcess& app, const std::string& line, const std::string& want,
                     std::chrono::milliseconds limit = 30s) {
  std::string last;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(200ms)) {
    last = line.find_first_of("?-") < line.find(' ') ? Query(app, line) : app.Ask(line);
    if (last == want) break;
  }
  return last;
}

// A notification whose server does not answer yet leaves the window answering the person; once
// the server answers, the page hears that it was shown, with the interface's "Open" as its
// action; a tap on that action brings the hidden window back on the mining page.
TEST(ShellWaitingCallsTest, ANotificationWaitsOffTheWindowAndItsTapBringsTheWindowBack) {
  FakeTrayHost tray;
  ASSERT_TRUE(tray.Ready());
  FakeNotificationServer server;
  ASSERT_TRUE(server.Ready());
  TempHome home("notify");
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", CallsPage(home, home.Path()).string()},
                               {"LANGUAGE", "en_US"}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  server.Hold();
  ASSERT_EQ(app.Ask("click button Notify"), "click ok");
  for (auto end = std::chrono::steady_clock::now() + 30s;
       server.Notifications().empty() && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
  }
  ASSERT_EQ(server.Notifications().size(), 1u);
  // The server has not answered: the window still does.
  EXPECT_EQ(app.Ask("click button Save"), "click ok");
  EXPECT_EQ(app.Ask("read status Saved"), R"(read ok "saved 1")");
  EXPECT_EQ(app.Ask("read status Notified"), R"(read ok "")");
  server.Release();
  EXPECT_EQ(AskUntil(app, "read status Notified", R"(read ok "true")"), R"(read ok "true")");
  const FakeNotificationServer::Shown shown = server.Notifications()[0];
  EXPECT_EQ(shown.summary, "Upload finished");
  EXPECT_EQ(shown.body, "report.pdf is stored");
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"tap", "Open"}));

  app.Send("close");
  ASSERT_TRUE(app.WaitFor("hidden", 30s));
  EXPECT_EQ(Query(app, "visible?"), "visible 0");
  server.Invoke(shown.id, "tap");
  EXPECT_EQ(AskUntil(app, "visible?", "visible 1"), "visible 1");
  EXPECT_EQ(AskUntil(app, "read status Went", R"(read ok "went mining")"),
            R"(read ok "went mining")");
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// A notification shows its body as the page wrote it: a server that reads markup gets the
// body's &, < and > escaped, one that does not gets the body unchanged; the title is never
// markup. Each server is asked its capabilities once, however many notifications it shows; a
// server that took the name over since is asked anew.
TEST(ShellWaitingCallsTest, ANotificationsBodyIsShownAsWrittenWhetherTheServerReadsMarkupOrNot) {
  TempHome home("notify-markup");
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", CallsPage(home, home.Path()).string()}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  struct Case {
    const char* name;
    std::vector<std::string> capabilities;
    std::string body;  // as the server is given it
  } cases[] = {
      {"plain text", {"actions", "body"}, kMarkedBody},
      {"markup",
       {"actions", "body", "body-hyperlinks", "body-markup"},
       "&lt;b&gt;Q&amp;A&lt;/b&gt;.pdf is stored: 1 &gt; 0 &amp;amp; \"it's\" &lt;a href=x&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNotificationServer server(c.capabilities);
    ASSERT_TRUE(server.Ready());
    for (int n = 0; n < 2; ++n) {
      ASSERT_EQ(app.Ask("click button \"Notify marked\""), "click ok");
      EXPECT_EQ(AskUntil(app, "read status Marked", R"(read ok "true")"), R"(read ok "true")");
    }
    const std::vector<FakeNotificationServer::Shown> shown = server.Notifications();
    ASSERT_EQ(shown.size(), 2u);
    for (const FakeNotificationServer::Shown& one : shown) {
      EXPECT_EQ(one.summary, kMarkedTitle);
      EXPECT_EQ(one.body, c.body);
    }
    EXPECT_EQ(server.CapabilityQuestions(), 1u);
  }
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// The file choosers: the folder chooser opens at the folder the page names, and a cancelled
// chooser answers null (a folder) or no files; the window answers while one is open; and a
// chooser left open at the exit is closed, so the program ends.
TEST(ShellWaitingCallsTest, TheFileChoosersAnswerTheirCancelAndCloseAtTheExit) {
  TempHome home("choosers");
  const std::filesystem::path folder = home.Path() / "场地 notes";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.txt") << "x";
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", CallsPage(home, folder).string()}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  struct Case {
    std::string button;
    std::string shows;  // the start of what the open chooser shows
    std::string answer;
  } cases[] = {
      {"Choose folder", "chooser folder=" + folder.string() + " name=", R"(read ok "null")"},
      {"Choose files", "chooser folder=", R"(read ok "[]")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_EQ(app.Ask("click button " + nlohmann::json(c.button).dump()), "click ok");
    std::string state;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !state.starts_with(c.shows) && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms)) {
      state = Query(app, "chooser?");
    }
    EXPECT_TRUE(state.starts_with(c.shows)) << state;
    EXPECT_EQ(app.Ask("click button Save"), "click ok");
    EXPECT_EQ(Query(app, "chooser-cancel"), "chooser cancelled");
    EXPECT_EQ(AskUntil(app, "read status Chosen", c.answer), c.answer);
  }
  ASSERT_EQ(app.Ask("click button \"Choose files\""), "click ok");
  std::string state;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       !state.starts_with("chooser folder=") && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(200ms)) {
    state = Query(app, "chooser?");
  }
  ASSERT_TRUE(state.starts_with("chooser folder=")) << state;
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

}  // namespace
}  // namespace zelk::desktop::testing
