// The test mode lines that act as a person (click, type, read, choose-files) in the real window
// under Xvfb: elements found by role and accessible name on a page of the test's own and in the
// embedded interface against fakenet in node mode; and the lines unread outside test mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/child_process.h"
#include "clients/desktop/src/shell/tests/page_reports.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "clients/desktop/src/shell/tests/seeded_interface.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;

// A page with one element of each kind the interface uses, named in each of the ways a name is
// given, and the traps: two of one name, one hidden, one disabled, one covered, one inert, a field
// that shows typed text only a moment later and one that never takes it.
std::filesystem::path PersonPage(const TempHome& home) {
  const auto page = home.Path() / "person-page";
  std::filesystem::create_directories(page);
  std::ofstream(page / "index.html") << R"(<!doctype html>
<html><head><meta charset="utf-8"><title>person page</title>
<style>
  body { font: 15px sans-serif; margin: 24px; }
  .stack { position: relative; display: inline-block; }
  .veil { position: absolute; inset: 0; background: rgba(40, 40, 40, 0.6); }
  .gone { display: none; }
</style>
<script src="person.js"></script></head>
<body>
<h2>Data</h2>
<button id="save">Save</button>
<button aria-label="Close dialog">×</button>
<button><svg aria-hidden="true" width="10" height="10"></svg><span>Agent Key</span></button>
<a href="#more">Read more</a>
<p><label>Name <input id="name"></label></p>
<p><label for="days">Valid days</label> <input id="days" value="30"></p>
<p><input type="search" placeholder="Search files"></p>
<p><span id="amount-label">Amount</span> <input aria-labelledby="amount-label"></p>
<p><input type="checkbox" id="public"><label for="public">Public</label></p>
<p><select aria-label="Network"><option>Mainnet</option><option>Testnet</option></select></p>
<p><textarea aria-label="Note"></textarea></p>
<p><input aria-label="Late name"> <input aria-label="Stuck"></p>
<div role="tablist"><div role="tab" aria-selected="true">Files</div><div role="tab">Tasks</div></div>
<div role="dialog" aria-labelledby="dialog-title"><h1 id="dialog-title">Confirm upload</h1><button>OK</button></div>
<p><button>Twice</button> <button>Twice</button></p>
<p><button class="gone">Hidden</button> <button disabled>Locked</button></p>
<p class="stack"><button id="under">Under</button><span class="veil"></span></p>
<div inert><button>Inert</button></div>
<p><button id="choose">Choose files</button></p>
<output id="out" aria-label="Result"></output>
<output id="chosen" aria-label="Chosen"></output>
</body></html>
)";
  std::ofstream(page / "person.js") << R"(
window.addEventListener('DOMContentLoaded', () => {
  const out = document.getElementById('out');
  let saves = 0;
  document.getElementById('save').addEventListener('click', () => {
    saves += 1;
    out.textContent = 'saved ' + saves;
  });
  document.getElementById('name').addEventListener('input', (e) => {
    out.textContent = 'typed ' + e.target.value;
  });
  // A field that draws typed text only a moment after it was typed, putting its earlier value
  // back meanwhile, as a framework does whose new part is not yet tied to its state; and one
  // that never takes any.
  const late = document.querySelector('[aria-label="Late name"]');
  let lateShown = '';
  late.addEventListener('input', () => {
    const typed = late.value;
    late.value = lateShown;
    setTimeout(() => { lateShown = typed; late.value = typed; }, 700);
  });
  const stuck = document.querySelector('[aria-label="Stuck"]');
  stuck.addEventListener('input', () => { stuck.value = ''; });
  document.getElementById('choose').addEventListener('click', async () => {
    const files = await window.__ZELK_IPC__.invoke('uploads_pick_files');
    document.getElementById('chosen').textContent =
      files.length === 0 ? 'none' : files.map((f) => f.name).join(', ');
  });
});
)";
  return page;
}

TEST(ShellPersonTest, LinesFindElementsByRoleAndAccessibleNameAndAct) {
  TempHome home("person");
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", PersonPage(home).string()},
                               {"ZELK_DESKTOP_FIND_MS", "2000"}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {"read heading Data", R"(read ok "Data")"},
      {"click button Save", "click ok"},
      {"read status Result", R"(read ok "saved 1")"},
      {"click button \"Save\"", "click ok"},
      {"read status Result", R"(read ok "saved 2")"},
      {"click button Close dialog", "click ok"},
      {"read button Agent Key", R"(read ok "Agent Key")"},
      {"read link Read more", R"(read ok "Read more")"},
      {"type textbox Name Research bot", "type ok"},
      {"read status Result", R"(read ok "typed Research bot")"},
      {"read textbox Name", R"(read ok "Research bot")"},
      {"read textbox Valid days", R"(read ok "30")"},
      {"type searchbox \"Search files\" 季度 report", "type ok"},
      {"read searchbox Search files", R"(read ok "季度 report")"},
      {"type textbox Amount 12.5", "type ok"},
      {"read textbox Amount", R"(read ok "12.5")"},
      {"read checkbox Public", R"(read ok "unchecked")"},
      {"click checkbox Public", "click ok"},
      {"read checkbox Public", R"(read ok "checked")"},
      {"type combobox Network Testnet", "type ok"},
      {"read combobox Network", R"(read ok "Testnet")"},
      {"type combobox Network Devnet", R"(type no option combobox "Network")"},
      {"type textbox Note \"two  blanks\"", "type ok"},
      {"read textbox Note", R"(read ok "two  blanks")"},
      {"type textbox \"Late name\" Ada", "type ok"},
      {"read textbox \"Late name\"", R"(read ok "Ada")"},
      {"type textbox Stuck x", R"(type not taken textbox "Stuck")"},
      {"type combobox Network Testnet", "type ok"},
      {"read tab Files", R"(read ok "Files")"},
      {"read dialog Confirm upload", "read ok \"Confirm upload\\nOK\""},
      {"click button Twice", R"(click ambiguous button "Twice" count=2)"},
      {"click button Hidden", R"(click not found button "Hidden")"},
      {"click button Inert", R"(click not found button "Inert")"},
      {"click heading Save", R"(click not found heading "Save")"},
      {"click button Locked", R"(click disabled button "Locked")"},
      {"click button Under", R"(click covered button "Under" by=span.veil)"},
      {"type button Save x", R"(type not typeable button "Save")"},
      {"click button", "click error missing name"},
      {"read status Result", R"(read ok "typed Research bot")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(app.Ask(c.line), c.answer);
  }
  std::filesystem::create_directories(ZELK_TEST_ARTIFACTS);
  const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_person_page.png";
  app.Send("snapshot-page " + png.string());
  EXPECT_EQ(app.WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok");
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// The text `read` finds at the element once it is `want` (the page may still be answering a
// command), or the last answer.
std::string ReadUntil(AppProcess& app, const std::string& line, const std::string& want) {
  std::string last;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    last = app.Ask(line);
    if (last == want) break;
  }
  return last;
}

TEST(ShellPersonTest, ChooseFilesAnswersTheNextNativeDialogInsteadOfShowingIt) {
  TempHome home("person-choose");
  const auto files = home.Path() / "files";
  std::filesystem::create_directories(files);
  std::ofstream(files / "a.txt") << "a";
  std::ofstream(files / "b c.bin") << "bc";
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", PersonPage(home).string()}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  EXPECT_EQ(app.Ask("choose-files " + (files / "a.txt").string() + " " +
                    json((files / "b c.bin").string()).dump()),
            "choose-files ok 2");
  EXPECT_EQ(app.Ask("click button Choose files"), "click ok");
  EXPECT_TRUE(Printed(app, "chooser answered 2"));
  EXPECT_EQ(ReadUntil(app, "read status Chosen", R"(read ok "a.txt, b c.bin")"),
            R"(read ok "a.txt, b c.bin")");
  // No dialog was shown, and none is left open.
  app.Send("chooser?");
  EXPECT_TRUE(app.WaitFor("chooser none", 10s));
  // No paths: the dialog is answered as cancelled.
  EXPECT_EQ(app.Ask("choose-files"), "choose-files ok 0");
  EXPECT_EQ(app.Ask("click button Choose files"), "click ok");
  EXPECT_TRUE(Printed(app, "chooser answered 0"));
  EXPECT_EQ(ReadUntil(app, "read status Chosen", R"(read ok "none")"), R"(read ok "none")");
  EXPECT_EQ(app.Ask("choose-files \"/unterminated"),
            "choose-files error unterminated or invalid quoted field");
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

// A line still waiting for its element when the program's own time ends is answered before
// the program goes: it never leaves the test waiting for an answer that cannot come.
TEST(ShellPersonTest, ALineStillWaitingWhenTheProgramsTimeEndsIsAnswered) {
  TempHome home("person-time");
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", PersonPage(home).string()},
                               {"ZELK_DESKTOP_TIMEOUT_MS", "40000"},
                               {"ZELK_DESKTOP_FIND_MS", "120000"}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", 35s));
  EXPECT_EQ(app.Ask("click button Never shown", 60s), "click error out of time");
  EXPECT_TRUE(app.WaitFor("timeout", 10s));
  EXPECT_EQ(app.WaitExit(30s), 3);
}

// A long wait asks the page no more often than it is told: each ask is a script run in the page
// whose text and answer the program holds until WebKit collects them.
TEST(ShellPersonTest, AWaitAsksAgainOnlyAsOftenAsItIsTold) {
  TempHome home("person-every");
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", PersonPage(home).string()}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  struct Case {
    std::chrono::milliseconds every;
    int fewest;
    int most;
  } cases[] = {{500ms, 4, 9}, {1500ms, 2, 3}};
  for (const Case& c : cases) {
    int asks = 0;
    const std::string last = AskUntil(
        app, "read heading Data",
        [&](const std::string&) {
          ++asks;
          return false;
        },
        4s, c.every);
    EXPECT_EQ(last, R"(read ok "Data")");
    EXPECT_GE(asks, c.fewest) << c.every.count() << " ms";
    EXPECT_LE(asks, c.most) << c.every.count() << " ms";
  }
}

// Without ZELK_DESKTOP_TEST the program never reads its standard input: once its window is up
// (its state file written), every byte of the lines sent before is still in the pipe, and it
// has neither quit nor written the screenshot the lines asked for.
TEST(ShellPersonTest, OutsideTestModeTheLinesAreNeverRead) {
  TempHome home("person-off");
  const auto png = home.Path() / "never.png";
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_TEST", "0"}});
  const std::string lines = "choose-files /etc/passwd\nclick button Save\nsnapshot " +
                            png.string() + "\nquit\n";
  app.Send(lines.substr(0, lines.size() - 1));
  const auto state = home.DataDir() / ".window-state.json";
  for (auto deadline = std::chrono::steady_clock::now() + kStart;
       !std::filesystem::exists(state) && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
  }
  ASSERT_TRUE(std::filesystem::exists(state)) << "the window never came up";
  EXPECT_EQ(app.UnreadInput(), lines.size());
  EXPECT_FALSE(app.WaitExit(1s).has_value()) << "the program acted on a quit line";
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_FALSE(app.WaitFor("", 1s).has_value()) << "the program printed status lines";
}

// The embedded interface against fakenet in node mode, used as a person: the sidebar's entry
// to the agent keys page, its heading, its form opened, a field typed into and a box ticked;
// the typed name survives the page's next render (it reached the page's own state).
TEST(ShellPersonTest, APersonOpensTheAgentKeysFormAndTypesInIt) {
  TempHome home("person-agentkeys");
  Child node({ZELK_FAKENET_BIN, "-listen", "127.0.0.1:0", "-node", "-block-interval", "200ms"}, {},
             home.Path() / "fakenet.log");
  const std::string gateway = WaitNamed(node, "gateway", 60s);
  ASSERT_FALSE(gateway.empty()) << "fakenet did not start:\n" << node.Log();
  const auto page = SeededInterface(
      home, ZELK_TEST_EMBEDDED_INDEX,
      OneWalletState(gateway, "0x52908400098527886e0f7030069857d2e4169ee7"));
  // The interface's start under load may keep its splash up for a while; the program lives
  // well past one such wait, so that an element never shown is answered as not found.
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()},
                               {"ZELK_DESKTOP_FIND_MS", "60000"},
                               {"ZELK_DESKTOP_TIMEOUT_MS", "300000"}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  std::filesystem::create_directories(ZELK_TEST_ARTIFACTS);
  const auto shot = [&](const std::string& name) {
    const auto png = std::filesystem::path(ZELK_TEST_ARTIFACTS) / ("zelk_desktop_" + name + ".png");
    app.Send("snapshot-page " + png.string());
    EXPECT_EQ(app.WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok") << name;
  };
  // The splash covers the frame for its first seconds: the click waits for it to go.
  // A start that opens elsewhere (a lock screen) shows in the screenshot that follows.
  EXPECT_EQ(app.Ask("click button Overview", 90s), "click ok");
  EXPECT_EQ(app.Ask("read heading Overview"), R"(read ok "Overview")");
  shot("person_overview");
  EXPECT_EQ(app.Ask("click button Agent Key"), "click ok");
  EXPECT_EQ(app.Ask("read heading Agent Key"), R"(read ok "Agent Key")");
  EXPECT_EQ(app.Ask("click button New Agent Key"), "click ok");
  EXPECT_EQ(app.Ask("read heading New Agent Key"), R"(read ok "New Agent Key")");
  EXPECT_EQ(app.Ask("type textbox Name Research bot"), "type ok");
  shot("person_agentkeys_typed");
  const std::string permission =
      "checkbox \"Transfer funds Send from this account, sharing the quota\"";
  const std::string box = app.Ask("read " + permission);
  ASSERT_TRUE(box.starts_with("read ok ")) << box;
  EXPECT_EQ(app.Ask("click " + permission), "click ok");
  EXPECT_NE(app.Ask("read " + permission), box);
  EXPECT_EQ(app.Ask("read textbox Name"), R"(read ok "Research bot")");
  shot("person_agentkeys_ticked");
  app.Send("quit");
  EXPECT_EQ(app.WaitExit(30s), 0);
}

}  // namespace
}  // namespace zelk::desktop::testing
