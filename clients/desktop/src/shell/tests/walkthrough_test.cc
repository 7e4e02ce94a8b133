// A day with the program, in the real window under Xvfb (WebKitGTK, a session bus and a
// keyring of its own), against fakenet in node mode and three real zelk-miner daemons, used
// only as a person uses it: clicks, typing and file choices through the test-mode lines. The
// person starts the program for the first time, makes a wallet from a new phrase and a PIN,
// claims test coins, locks the window from the security settings and unlocks it, sends coins
// (a mistyped address refused at its field, the PIN dialog saying what it pays), registers an
// agent key for uploads, uploads a public file and a private one
// of 20 MiB from the data page (the key signs them, the wallet pays: the key's own account holds
// nothing), downloads both back (by the shard road, and the public one by the ranged road too),
// shares the private one by passcode and opens the share from a second wallet, finds Start
// unpressable before a stake with the reason and the way to the mining config page beside it,
// reads the free-disk floor there, mines with a real zelk-miner child of the program, quits
// while it mines, starts again to the lock screen, finds a start refused on a disk with less
// free space than its floor and the refusal kept, and last starts a program without its miner
// program, whose refusal says where it looked and how to get one. The
// day runs once in English and once in Chinese; each step leaves screenshots in the walkthrough
// folder (NN-step.png, NN the step's number; the Chinese day in its "zh" folder) and checks what
// the screen shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/node_net.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "clients/desktop/src/shell/tests/ui_texts.h"
#include "platform/core/sanitizers.h"
#include "platform/http/tests/ports.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPin = "2580";
// The free disk a mining start needs in this test (the machine's disk may be smaller than the
// test network's floor), and how the page and the native side both write it.
constexpr const char* kMinFreeDisk = "1000000000";
constexpr const char* kMinFreeDiskText = "953.7 MiB";

// How the program is started: the free disk its mining start needs, and whether it is given a
// miner program (without, none is named, and this build keeps none beside the program).
struct LaunchAs {
  std::string min_free_disk = kMinFreeDisk;
  bool miner_program = true;
};

class Day {
 public:
  Day(const std::string& locale)
      : t_(locale),
        home_("walkthrough-" + locale),
        net_(home_.Path(), {}, /*miners=*/3,
             {{"storagev2", {{"params", {{"min_miner_capacity_bytes", "1000000000"}}}}}}),
        shots_(fs::path(ZELK_WALKTHROUGH_DIR) / (locale == "en" ? "" : locale)) {
    fs::create_directories(shots_);
  }

  ::testing::AssertionResult StartNet() { return net_.Start(); }

  // The program started on this home, the state document holding only the chain to use
  // (and the language) the first time: the build's test network is this node.
  void Launch(const LaunchAs& as = {}) {
    const fs::path page = FirstStartInterface();
    std::map<std::string, std::string> env{{"ZELK_DESKTOP_ASSETS_DIR", page.string()},
                                           {"ZELK_DESKTOP_TIMEOUT_MS", "900000"},
                                           {"ZELK_DESKTOP_FIND_MS", "30000"},
                                           {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", as.min_free_disk}};
    if (as.miner_program) {
      env.emplace("OSTREL_MINER_BIN", ZELK_MINER_BIN);
      env.emplace("OSTREL_MINER_ALLOW_CUSTOM", "1");
    }
    app_ = std::make_unique<AppProcess>(home_.Path(), env);
    ASSERT_TRUE(app_->WaitFor("loaded zelk-app://localhost/index.html", kStart));
  }

  AppProcess& App() { return *app_; }
  const Texts& T() const { return t_; }
  const TempHome& Home() const { return home_; }
  NodeNet& Net() { return net_; }
  // The ports the program's miner is set to listen on (its HTTP service; its p2p, TCP and QUIC).
  const std::string& MinerPort() const { return miner_port_; }
  const std::string& MinerP2pPort() const { return miner_p2p_port_; }

  void Shot(const std::string& name) {
    app_->Send("snapshot-page " + (shots_ / (name + ".png")).string());
    EXPECT_EQ(app_->WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok") << name;
  }
  void ScreenShot(const std::string& name) {
    app_->Send("snapshot-screen " + (shots_ / (name + ".png")).string());
    EXPECT_EQ(app_->WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok") << name;
  }
  std::string Ask(const std::string& line) { return app_->Ask(line); }
  // A click as a person makes it: once the element is there and can be pressed (the page may
  // still be drawing it), within `limit`; the last answer.
  std::string Click(const std::string& role, const std::string& name,
                    std::chrono::milliseconds limit = 60s) {
    return ClickAt(role + " " + Q(name), limit);
  }
  // The same for a target of the control lines' own form ("button \"Go\" in dialog \"Pay\"").
  std::string ClickAt(const std::string& target, std::chrono::milliseconds limit = 60s) {
    return ClickUntilOk(*app_, target, limit);
  }
  std::string Type(const std::string& role, const std::string& name, const std::string& text) {
    return app_->Ask("type " + role + " " + Q(name) + " " + Q(text));
  }
  std::string Read(const std::string& role, const std::string& name) {
    return ReadText(app_->Ask("read " + role + " " + Q(name)));
  }
  // The text at the element once it holds `needle`, else the last text read.
  std::string ReadUntil(const std::string& role, const std::string& name,
                        const std::string& needle, std::chrono::milliseconds limit = 60s) {
    return ReadText(AskUntilHolds(*app_, "read " + role + " " + Q(name), needle, limit));
  }
  // The frame's notice once it holds `needle` ("" when it never did).
  std::string Notice(const std::string& needle, std::chrono::milliseconds limit = 60s) {
    std::string text = ReadUntil("status", "", needle, limit);
    return text.find(needle) == std::string::npos ? "" : text;
  }
  // A page from the sidebar. The mining entry's name carries its badge's title while the
  // miner's alerts want the person there: it is found by that title then.
  std::string Nav(const std::string& id) {
    std::vector<std::string> names = {"button " + Q(t_.Nav(id))};
    if (id == "mining") names.push_back("button " + Q(t_("mon_nav_badge")));
    return ClickUntilOk(*app_, names, 60s);
  }
  // Answers the payment dialog with the PIN when it asks. The dialog says what the PIN signs:
  // each of `shows` (an action, an amount, a recipient) is in it, and, with `shot`, the person
  // looks at it first.
  void ApprovePayment(std::chrono::milliseconds limit = 20s, const std::vector<std::string>& shows = {},
                      const std::string& shot = "") {
    const std::string dialog = ReadUntil("dialog", t_("pay_auth_title"), t_("pay_auth_verify"), limit);
    if (dialog.empty()) {
      EXPECT_TRUE(shows.empty()) << "no payment dialog asked for the PIN";
      return;
    }
    const std::string signs = ReadUntil("region", t_("pay_auth_signs"), t_("wallet_confirm_fee"), 10s);
    for (const std::string& fact : shows) EXPECT_NE(signs.find(fact), std::string::npos) << fact << " not in:\n" << signs;
    if (!shot.empty()) {
      std::this_thread::sleep_for(1s);  // the dialog's fade-in, over the confirmation it follows
      ScreenShot(shot);
    }
    EXPECT_EQ(Type("textbox", t_("lock_pin"), kPin), "type ok");
    EXPECT_EQ(Click("button", t_("pay_auth_verify")), "click ok");
  }
  // Whether the payment dialog stays away for `wait`: nothing is signed, nothing is asked.
  bool NoPaymentAsked(std::chrono::milliseconds wait) {
    return ReadUntil("dialog", t_("pay_auth_title"), t_("pay_auth_verify"), wait).empty();
  }

  std::string FailLog() {
    std::string shown;
    for (const std::string& l : app_->Lines()) {
      if (!l.starts_with("CONSOLE")) shown += l + "\n";
    }
    return shown + ReadFile(home_.DataDir() / "renderer-errors.log") + "\nminer:\n" +
           ReadFile(home_.DataDir() / "miner.log");
  }

  void Quit() {
    app_->Send("quit");
    EXPECT_TRUE(app_->WaitFor("exiting", 60s));
    EXPECT_EQ(app_->WaitExit(60s), 0);
    app_.reset();
  }

 private:
  fs::path FirstStartInterface() {
    const fs::path page = home_.Path() / "page";
    fs::remove_all(page);
    fs::copy(fs::path(ZELK_TEST_EMBEDDED_INDEX).parent_path(), page, fs::copy_options::recursive);
    std::string html = ReadFile(page / "index.html");
    const size_t head = html.find("<head>");
    if (head != std::string::npos) html.insert(head + 6, "<script src=\"./seed.js\"></script>");
    WriteFile(page / "index.html", html);
    // The miner's listen addresses, as a person sets them in the mining config page's advanced
    // fields: ports of this test's own, so that no other run's miner is in the way.
    const json state = {{"chainUrl", net_.Gateway()},
                        {"testnetUrl", net_.Gateway()},
                        {"language", t_.Locale()},
                        {"mining",
                         {{"addr", "127.0.0.1:" + miner_port_},
                          {"p2pListen", "/ip4/127.0.0.1/tcp/" + miner_p2p_port_}}}};
    WriteFile(page / "seed.js", "if (localStorage.getItem('zelk_desktop_state_v1') === null) "
                                "localStorage.setItem('zelk_desktop_state_v1', " +
                                    json(state.dump()).dump() + ");\n");
    return page;
  }

  Texts t_;
  TempHome home_;
  NodeNet net_;
  fs::path shots_;
  std::string miner_port_ = std::to_string(http::testing::PortForAChild());
  std::string miner_p2p_port_ = std::to_string(http::testing::PortForAChild());
  std::unique_ptr<AppProcess> app_;
};

// 1. The first start: the splash gives way to the overview; a wallet from a new phrase; a PIN.
void FirstStart(Day& d) {
  const Texts& t = d.T();
  std::this_thread::sleep_for(1500ms);  // the splash's first paint
  d.Shot("01-splash");
  const std::string overview = d.Click("button", t.Nav("dashboard"), 90s);
  if (overview != "click ok") d.Shot("01-no-overview");
  ASSERT_EQ(overview, "click ok") << d.FailLog();
  d.Shot("01-overview");
  ASSERT_EQ(d.Nav("wallets"), "click ok");
  EXPECT_EQ(d.Type("textbox", t("wallet_name_field"), "Main"), "type ok");
  ASSERT_EQ(d.Click("button", t("wallet_create_button")), "click ok");
  EXPECT_NE(d.Notice(t("wallet_hd_created")), "") << d.FailLog();
  d.Shot("01-wallet-created");
  // The wallet has the typed name, not the one offered ("Main Wallet" holds "Main" too).
  const std::string page = d.Read("main", "");
  EXPECT_NE(page.find("Main"), std::string::npos) << page;
  EXPECT_EQ(page.find(t("wallet_default_name")), std::string::npos) << page;
  // The PIN, from the security settings.
  ASSERT_EQ(d.Nav("settings"), "click ok");
  ASSERT_EQ(d.Click("button", t.Locale() == "zh" ? "安全设置" : "Security"), "click ok");
  ASSERT_EQ(d.Click("button", t("security_wallet_pin") + " " + t("security_pin_unset"), 30s), "click ok") << d.FailLog();
  EXPECT_EQ(d.Type("textbox", t("lock_pin_new_hint"), kPin), "type ok");
  EXPECT_EQ(d.Type("textbox", t("lock_confirm"), kPin), "type ok");
  d.Shot("01-pin");
  ASSERT_EQ(d.Click("button", t("lock_set")), "click ok");
  const std::string set = d.ReadUntil("button", t("security_wallet_pin") + " " + t("security_pin_set"),
                                      t("security_pin_set"));
  EXPECT_NE(set, "") << d.FailLog();
  d.Shot("01-pin-set");
}

// 2. Test coins from the faucet: the balance and the activity list show them.
void Faucet(Day& d) {
  const Texts& t = d.T();
  ASSERT_EQ(d.Nav("wallets"), "click ok");
  ASSERT_EQ(d.Click("button", t("wallet_faucet_button"), 30s), "click ok");
  const std::string balance = t("wallet_balance");
  const std::string main = AskUntil(
      d.App(), "read main \"\"",
      [&](const std::string& a) { return Figure(a, balance) == "1000 ZELK"; }, 60s);
  EXPECT_EQ(Figure(main, balance), "1000 ZELK") << main;
  // The claim in the activity list once the chain's history has it, without a refresh: the
  // page reads its activity again when the account's transaction count moves.
  const auto listed = [&](const std::string& a) {
    const std::string first = Figure(a, t("wallet_history"));
    return first != "" && first != t("wallet_history_empty");
  };
  const std::string activity = AskUntil(d.App(), "read main \"\"", listed, 60s);
  EXPECT_TRUE(listed(activity)) << activity;
  EXPECT_NE(ReadText(activity).find("+1000 ZELK"), std::string::npos) << activity;
  d.Shot("02-faucet");
}

// 2 (continued). "Lock now" from the security settings locks the window; the PIN at the lock
// screen opens everything a start behind the PIN opens: the send and the agent key that follow
// both sign after it.
void LockNowAndUnlock(Day& d) {
  const Texts& t = d.T();
  ASSERT_EQ(d.Nav("settings"), "click ok");
  ASSERT_EQ(d.Click("button", t.Locale() == "zh" ? "安全设置" : "Security"), "click ok");
  ASSERT_EQ(d.Click("button", t("lock_now"), 30s), "click ok") << d.FailLog();
  EXPECT_EQ(d.ReadUntil("heading", t("lock_title"), t("lock_title"), 30s), t("lock_title")) << d.FailLog();
  d.Shot("02-locked-now");
  ASSERT_EQ(d.Type("textbox", t("lock_pin"), kPin), "type ok");
  ASSERT_EQ(d.Click("button", t("lock_unlock")), "click ok");
  ASSERT_EQ(d.Click("button", t.Nav("wallets"), 60s), "click ok") << d.FailLog();
}

// An address nobody on the network holds, in its checksum form, and the same with one
// character mistyped (its checksum no longer holds).
constexpr const char* kPayee = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
constexpr const char* kPayeeMistyped = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd";

// 2 (continued). A send from the wallet page: the mistyped address is refused at the field with
// nothing paid; the right one is confirmed exactly as typed, the PIN dialog says what it pays,
// and the payment goes through (the wallet signs after "Lock now" and the PIN).
void Send(Day& d) {
  const Texts& t = d.T();
  ASSERT_EQ(d.Nav("wallets"), "click ok");
  ASSERT_EQ(d.Click("button", t("wallet_send"), 30s), "click ok");
  ASSERT_EQ(d.Type("textbox", t("wallet_send_to"), kPayeeMistyped), "type ok");
  ASSERT_EQ(d.Type("textbox", t("wallet_send_amount"), "2"), "type ok");
  ASSERT_EQ(d.Click("button", t("wallet_send_button")), "click ok");
  EXPECT_EQ(d.ReadUntil("alert", "", t("wallet_err_address_checksum"), 10s), t("wallet_err_address_checksum"));
  d.Shot("02-send-mistyped");
  EXPECT_TRUE(d.NoPaymentAsked(2s)) << "a mistyped address reached the payment";
  ASSERT_EQ(d.Type("textbox", t("wallet_send_to"), kPayee), "type ok");
  ASSERT_EQ(d.Click("button", t("wallet_send_button")), "click ok");
  const std::string confirm = d.ReadUntil("dialog", t("wallet_confirm_title"), kPayee, 20s);
  EXPECT_NE(confirm.find(kPayee), std::string::npos) << confirm;
  d.Shot("02-send-confirm");
  ASSERT_EQ(d.Click("button", t("wallet_confirm_send")), "click ok");
  d.ApprovePayment(20s, {t("wallet_send_button"), "2 ZELK", kPayee, t("wallet_confirm_fee")}, "02-send-pin");
  const std::string sent = d.ReadUntil("dialog", t("wallet_send_ok"), t("wallet_tx_hash"), 90s);
  EXPECT_NE(sent, "") << d.Read("main", "") << d.FailLog();
  d.Shot("02-sent");
  ASSERT_EQ(d.Click("button", t("wallet_dialog_close")), "click ok");
}

// The agent keys page once its list shows the key "Uploads" (the person refreshes it while the
// chain's record is on its way).
std::string AgentKeyListed(Day& d) {
  const Texts& t = d.T();
  std::string page;
  for (int i = 0; i < 12; ++i) {
    if (i > 0) d.Click("button", t("ak_refresh"), 10s);
    page = d.ReadUntil("main", "", "Uploads", 5s);
    if (page.find("Uploads") != std::string::npos) break;
  }
  return page;
}

// 3. An agent key for uploads, registered from the agent keys page without limits.
void AgentKey(Day& d) {
  const Texts& t = d.T();
  ASSERT_EQ(d.Nav("agentkeys"), "click ok");
  ASSERT_EQ(d.Click("button", t("ak_new_key"), 30s), "click ok");
  ASSERT_EQ(d.Type("textbox", t("ak_name"), "Uploads"), "type ok");
  // The uploads' fees come out of its allowance: no limit.
  for (const char* quota : {"ak_total", "ak_daily"}) {
    EXPECT_EQ(d.Type("textbox", t(quota), "-1"), "type ok") << quota;
  }
  d.Shot("03-agent-key-form");
  ASSERT_EQ(d.Click("button", t("ak_create"), 30s), "click ok") << d.FailLog();
  d.ApprovePayment(20s, {t("ak_create"), "Uploads", t("wallet_confirm_fee")}, "03-agent-key-pin");
  const std::string done = d.ReadUntil("dialog", t("ak_flow_done_title"), t("ak_flow_done_title"), 90s);
  if (done.empty()) d.Shot("03-agent-key-failed");
  ASSERT_NE(done, "") << d.Read("main", "") << "\n" << d.FailLog();
  d.Shot("03-agent-key-created");
  ASSERT_EQ(d.Click("button", t("ak_flow_close")), "click ok");
  const std::string listed = AgentKeyListed(d);
  EXPECT_NE(listed.find("Uploads"), std::string::npos) << listed;
  EXPECT_NE(listed.find(t("ak_active")), std::string::npos) << listed;
  d.Shot("03-agent-key-listed");
}

// The text of the data page's upload form once `holds` is true of it.
std::string UploadForm(Day& d, const std::function<bool(const std::string&)>& holds,
                       std::chrono::milliseconds limit = 60s) {
  return ReadText(AskUntil(d.App(), "read region " + Q(d.T()("up_title")),
                           [&](const std::string& a) { return holds(ReadText(a)); }, limit));
}

// One file chosen in the upload form and sent up with `visibility`, after its cost shows. In the
// form's first way, "Bundle into one", the page's own file input takes the file; in "Each file
// separately" the native file dialog does.
void UploadOne(Day& d, const fs::path& file, const std::string& visibility, bool separately,
               const std::string& shot) {
  const Texts& t = d.T();
  // The form is open (the data page's own button is named as the form's submit button).
  const std::string open = UploadForm(d, [&](const std::string& f) { return f.find(t("up_pick_title")) != std::string::npos; });
  if (open.find(t("up_pick_title")) == std::string::npos) {
    ASSERT_EQ(d.Click("button", t("data_upload_button"), 30s), "click ok");
  }
  ASSERT_EQ(d.Click("button", t(separately ? "up_form_separate" : "up_form_bundle")), "click ok");
  ASSERT_EQ(d.Ask("choose-files " + Q(file.string())), "choose-files ok 1");
  ASSERT_EQ(d.Click("button", t("up_pick_title"), 30s), "click ok");
  if (!Printed(d.App(), "chooser answered 1")) d.Shot(shot + "-no-chooser");
  ASSERT_TRUE(Printed(d.App(), "chooser answered 1")) << d.Read("main", "") << d.FailLog();
  const std::string name = file.filename().string();
  ASSERT_NE(UploadForm(d, [&](const std::string& f) { return f.find(name) != std::string::npos; }).find(name),
            std::string::npos) << d.FailLog();
  ASSERT_EQ(d.Click("button", t(visibility)), "click ok");
  const std::string quote = t("up_quote") + ": ";
  const auto costed = [&](const std::string& f) {
    const size_t at = f.find(quote);
    return at != std::string::npos && at + quote.size() < f.size() &&
           std::isdigit(static_cast<unsigned char>(f[at + quote.size()]));
  };
  const std::string form = UploadForm(d, costed);
  ASSERT_TRUE(costed(form)) << form << d.FailLog();
  d.Shot(shot + "-form");
  ASSERT_EQ(d.Click("button", t("up_start")), "click ok") << form;
  const std::string confirm = d.ReadUntil("dialog", t("upload_confirm_title"), name, 30s);
  ASSERT_NE(confirm.find(name), std::string::npos) << confirm << d.FailLog();
  ASSERT_EQ(d.Click("button", t("up_confirm_go")), "click ok");
  d.ApprovePayment(5s);
}

// A file the day uploads: where it is, its bytes, how the upload form sends it and the size
// the data page shows.
struct UploadedFile {
  fs::path path;
  std::string bytes;
  std::string visibility;  // the form's button: "up_public" or "up_private"
  std::string size_shown;
};

// 3 (continued). Two files up from the data page, a public one and a private one of 20 MiB; the
// task list says when both are stored, and the page lists them.
void Upload(Day& d, std::vector<UploadedFile>* files) {
  const Texts& t = d.T();
  files->push_back({d.Home().Path() / "field-notes.pdf", RandomBytes(1024 * 1024 + 4321, 3),
                    "up_public", "1.0 MiB"});
  files->push_back({d.Home().Path() / "holiday.mov", RandomBytes(20 * 1024 * 1024, 4),
                    "up_private", "20.0 MiB"});
  for (const UploadedFile& f : *files) WriteFile(f.path, f.bytes);

  ASSERT_EQ(d.Nav("data"), "click ok");
  ASSERT_EQ(d.Click("button", t("data_upload_button"), 30s), "click ok");
  UploadOne(d, (*files)[0].path, (*files)[0].visibility, /*separately=*/false, "03-public");
  if (::testing::Test::HasFatalFailure()) return;
  UploadOne(d, (*files)[1].path, (*files)[1].visibility, /*separately=*/true, "03-private");
  if (::testing::Test::HasFatalFailure()) return;
  const std::string completed = t("upload_status_completed");
  const std::string done = ReadText(AskUntil(d.App(), "read main \"\"", [&](const std::string& a) {
    const std::string m = ReadText(a);
    const size_t first = m.find(completed);
    return first != std::string::npos && m.find(completed, first + 1) != std::string::npos;
  }, 300s));
  d.Shot("03-uploaded");
  const size_t first = done.find(completed);
  ASSERT_TRUE(first != std::string::npos && done.find(completed, first + 1) != std::string::npos)
      << done << "\n" << d.FailLog();
  for (const UploadedFile& f : *files) {
    EXPECT_NE(done.find(f.path.filename().string()), std::string::npos) << done;
  }
  // Done with the form: the person closes it, and the list with its detail panels moves up.
  ASSERT_EQ(d.Click("button", t("common_collapse")), "click ok");
}

// The file a "Downloaded to <path>" notice names once the frame shows it ("" when it never did).
fs::path DownloadedTo(Day& d, std::chrono::milliseconds limit) {
  const std::string where = d.T().Fill("data_download_desktop_done", {{"path", ""}});
  const std::string notice = d.ReadUntil("status", d.T()("notifications_download_done_title"), where, limit);
  const size_t at = notice.find(where);
  if (at == std::string::npos) return {};
  const size_t from = at + where.size();
  return notice.substr(from, notice.find('\n', from) - from);
}

// A stored file from its detail panel: the panel says what it is, its "Download" brings it back
// and the notice says where; the bytes there are the file's.
// Chooses the file on the data page: in its list, a private file in the list of private files
// the shares section shows (the list of all files holds a row of the same name).
void ChooseFile(Day& d, const UploadedFile& file) {
  const std::string name = file.path.filename().string();
  const std::string where = file.visibility == "up_private" ? " in region " + Q(d.T()("sh_files")) : "";
  ASSERT_EQ(d.ClickAt("button " + Q(name) + where, 30s), "click ok");
}

void DownloadOne(Day& d, const UploadedFile& file, const std::string& shot) {
  const Texts& t = d.T();
  const std::string name = file.path.filename().string();
  ChooseFile(d, file);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string panel = "read ok " + json(d.ReadUntil("complementary", name, t("data_download"), 30s)).dump();
  EXPECT_EQ(Figure(panel, t("data_encryption")), t(file.visibility == "up_public" ? "up_public" : "data_encryption_private")) << panel;
  EXPECT_EQ(Figure(panel, t("data_size")), file.size_shown) << panel;
  // The person looks at the panel (scrolled to when the list chosen from is far from it).
  ASSERT_EQ(d.ClickAt("heading " + Q(name) + " in complementary " + Q(name)), "click ok");
  d.Shot(shot + "-detail");
  // The place of a download before stays on every page until it is dismissed: the person
  // dismisses it (there is none before the first).
  const std::string where = t.Fill("data_download_desktop_done", {{"path", ""}});
  (void)d.Ask("click button " + Q(t("data_download_notice_dismiss")));
  AskUntil(d.App(), "read main \"\"", [&](const std::string& a) { return ReadText(a).find(where) == std::string::npos; }, 30s);
  ASSERT_EQ(d.Click("button", t("data_download"), 60s), "click ok") << d.FailLog();
  const fs::path written = DownloadedTo(d, 180s);
  d.Shot(shot + "-downloaded");
  ASSERT_FALSE(written.empty()) << d.Read("main", "") << d.FailLog();
  EXPECT_TRUE(ReadFile(written) == file.bytes) << written << " holds other bytes than " << name;
}

// 4. Both files back from their detail panels, byte for byte, each by the shard road (the page
// fetches, checks and decodes the miners' shards; the native side writes the file); then the
// public one once more by the ranged road (the native side fetches the stored file from the
// gateway in ranges), which the page takes when the native shard session cannot open.
void Download(Day& d, const std::vector<UploadedFile>& files) {
  ASSERT_EQ(d.Nav("data"), "click ok");
  DownloadOne(d, files[0], "04-public");
  if (::testing::Test::HasFatalFailure()) return;
  DownloadOne(d, files[1], "04-private");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(d.Ask("refuse-next downloads_shard_start"), "refuse-next ok");
  DownloadOne(d, files[0], "04-public-ranged");
  EXPECT_TRUE(Printed(d.App(), "refused downloads_shard_start")) << "the shard road was not tried";
}

// 5. The private file shared by passcode from its detail panel; a second wallet, derived on the
// wallet page (and in use from then on), opens the share with its link and password and gets
// the file byte for byte; then the first wallet is chosen again.
void Share(Day& d, const UploadedFile& file) {
  const Texts& t = d.T();
  const std::string name = file.path.filename().string();
  ASSERT_EQ(d.Nav("data"), "click ok");
  ChooseFile(d, file);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(d.Click("button", t("dash_share"), 30s), "click ok");
  ASSERT_NE(d.ReadUntil("dialog", t("sh_share_title"), t("sh_passcode"), 30s), "");
  ASSERT_EQ(d.ClickAt("button " + Q(t("sh_generate")) + " in dialog " + Q(t("sh_share_title"))), "click ok");
  const std::string confirm = d.ReadUntil("dialog", t("share_confirm_title"), name, 30s);
  ASSERT_NE(confirm.find(name), std::string::npos) << confirm << d.FailLog();
  std::this_thread::sleep_for(500ms);  // the dialog's fade-in
  d.Shot("05-share-confirm");
  ASSERT_EQ(d.ClickAt("button " + Q(t("sh_generate")) + " in dialog " + Q(t("share_confirm_title"))), "click ok");
  d.ApprovePayment();
  // Once made, the dialog is titled with what happened.
  const std::string made = "read ok " + json(d.ReadUntil("dialog", t("share_done_title"), t("sh_code_apart"), 90s)).dump();
  d.Shot("05-shared");
  // Each card shows its label, its copy button, then what it holds.
  const std::string link = Figure(made, t("sh_link") + "\n" + t("common_copy"));
  const std::string code = Figure(made, t("sh_code") + "\n" + t("common_copy"));
  EXPECT_TRUE(link.find("/share/") != std::string::npos) << link;
  ASSERT_NE(link, "") << made << d.FailLog();
  ASSERT_NE(code, "") << made;
  ASSERT_EQ(d.Click("button", t("wallet_dialog_close")), "click ok");

  ASSERT_EQ(d.Nav("wallets"), "click ok");
  ASSERT_EQ(d.Click("button", t("wallet_more"), 30s), "click ok");
  ASSERT_EQ(d.Click("menuitem", t("wallet_sub_address")), "click ok");
  const std::string second = t.Fill("wallet_sub_name", {{"n", "1"}});
  EXPECT_NE(d.Notice(t.Fill("wallet_sub_created", {{"name", second}})), "") << d.FailLog();
  d.Shot("05-second-wallet");
  ASSERT_EQ(d.Nav("data"), "click ok");
  ASSERT_EQ(d.Type("textbox", t("sh_share_id"), link), "type ok");
  ASSERT_EQ(d.Type("textbox", t("sh_code"), code), "type ok");
  d.Shot("05-open-share");
  // The place of the last download is dismissed first, so the one read next is the share's.
  (void)d.Ask("click button " + Q(t("data_download_notice_dismiss")));
  ASSERT_EQ(d.ClickAt("button " + Q(t("sh_open_button")) + " in region " + Q(t("sh_open"))), "click ok");
  const fs::path written = DownloadedTo(d, 180s);
  d.Shot("05-share-opened");
  ASSERT_FALSE(written.empty()) << d.Read("main", "") << d.FailLog();
  EXPECT_TRUE(ReadFile(written) == file.bytes) << written << " holds other bytes than " << name;
  const std::string notice = d.Notice(t("sh_opened_ok"), 5s);
  EXPECT_NE(notice, "") << "the notice does not say the share was opened";
  // The second wallet's receiving card says it receives nothing yet, without an error of the
  // native signer (a wallet derived since the start is open there too).
  const std::string receiving = d.Read("region", t("data_receiving_title"));
  EXPECT_NE(receiving.find(t("data_receiving_off")), std::string::npos) << receiving;
  EXPECT_EQ(receiving.find("locked"), std::string::npos) << receiving;

  // Back to the first wallet, whose coins the mining stake takes.
  ASSERT_EQ(d.Nav("wallets"), "click ok");
  // The wallets page's code may still be on its way.
  ASSERT_EQ(d.Click("button", "Main", 60s), "click ok") << d.FailLog();
  const std::string main = d.ReadUntil("main", "", "1000");
  EXPECT_NE(Figure("read ok " + json(main).dump(), t("wallet_balance")), "0 ZELK") << main;
}
// 6. Mining: a data directory and a stake on the mining config page, then the miner started
// from the mining page runs as the program's child, its status moves, and it stops.
std::string StatusCard(Day& d, const std::string& heading, std::chrono::milliseconds limit) {
  const Texts& t = d.T();
  const std::string want = "read ok " + json(t("min_node_title") + "\n" + heading + "\n").dump();
  return AskUntilHolds(d.App(), "read region " + Q(t("min_node_title")),
                       want.substr(0, want.size() - 1), limit);
}

// Starts the miner from the mining page: the status card once it says the miner runs, and the
// one miner process on `data_dir`, whose pid the card shows.
void StartMining(Day& d, const fs::path& data_dir, std::string* running, std::vector<int>* miner) {
  const Texts& t = d.T();
  ASSERT_EQ(d.Click("button", t("min_start"), 60s), "click ok");
  // A start signs nothing and pays nothing: no PIN is asked.
  EXPECT_TRUE(d.NoPaymentAsked(3s)) << "the mining start asked for the PIN";
  *running = StatusCard(d, t("min_running"), 90s);
  ASSERT_NE(Figure(*running, t("min_pid")), "") << *running << "\n" << d.FailLog();
  // The card may show the child's pid a moment before the child runs the miner program.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       (*miner = ProcessesWith("-data " + data_dir.string())).empty() &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(miner->size(), 1u) << ProcessesWith("zelk-miner").size() << " zelk-miner processes\n"
                               << d.FailLog();
  EXPECT_EQ(Figure(*running, t("min_pid")), std::to_string(miner->front())) << *running;
  // It listens where the settings say, on ports no other run has.
  const std::string listens = " -addr 127.0.0.1:" + d.MinerPort() + " ";
  const std::string p2p = " -p2p-listen /ip4/127.0.0.1/tcp/" + d.MinerP2pPort() + " ";
  EXPECT_EQ(ProcessesWith(listens), *miner) << listens;
  EXPECT_EQ(ProcessesWith(p2p), *miner) << p2p;
}

void Mine(Day& d, const fs::path& data_dir) {
  const Texts& t = d.T();
  fs::create_directories(data_dir);
  // Before a stake is registered Start cannot be pressed, and the card says why beside it, with
  // the way to the mining config page.
  ASSERT_EQ(d.Nav("mining"), "click ok");
  const std::string blocked = AskUntilHolds(d.App(), "read region " + Q(t("min_node_title")),
                                            t("min_stake_need_first"), 60s);
  EXPECT_NE(blocked.find(t("min_stake_need_first")), std::string::npos) << blocked;
  EXPECT_EQ(d.Ask("click button " + Q(t("min_start"))), "click disabled button " + json(t("min_start")).dump());
  d.Shot("06-start-blocked");
  ASSERT_EQ(d.Click("button", t("min_open_config")), "click ok");
  EXPECT_TRUE(d.Ask("read textbox " + Q(t("min_data_dir"))).starts_with("read ok")) << "not on the mining config page";
  ASSERT_EQ(d.Ask("choose-files " + Q(data_dir.string())), "choose-files ok 1");
  ASSERT_EQ(d.Click("button", t("min_pick_dir")), "click ok");
  ASSERT_TRUE(Printed(d.App(), "chooser answered 1"));
  EXPECT_EQ(d.ReadUntil("textbox", t("min_data_dir"), data_dir.string(), 30s), data_dir.string());
  ASSERT_EQ(d.Click("button", "GiB"), "click ok");
  ASSERT_EQ(d.Type("spinbutton", t("min_capacity_label"), "10"), "type ok");
  ASSERT_EQ(d.Type("spinbutton", t("min_stake_label"), "600"), "type ok");
  // The floor the start holds to, in the units of the rest of the page.
  const std::string gate = t.Fill("min_disk_gate_ok", {{"min", kMinFreeDiskText}});
  EXPECT_NE(d.ReadUntil("main", "", gate, 30s), "") << gate;
  d.Shot("06-mining-config");
  ASSERT_EQ(d.Click("button", t("min_stake_action"), 60s), "click ok");
  d.ApprovePayment(20s, {t("min_stake_action"), "600 ZELK", t("wallet_confirm_fee")}, "06-stake-pin");
  EXPECT_NE(d.Notice(t("min_stake_done"), 90s), "") << d.FailLog();
  d.Shot("06-staked");

  ASSERT_EQ(d.Nav("mining"), "click ok");
  std::string running;
  std::vector<int> miner;
  StartMining(d, data_dir, &running, &miner);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(Figure(running, t("min_onchain_stake")), "600 ZELK") << running;
  d.Shot("06-mining");
  const std::string uptime_label = t.Fill("min_session_uptime", {{"time", ""}});
  const std::string uptime = LineStarting(running, uptime_label);
  ASSERT_NE(uptime, "") << running;
  const std::string later = AskUntil(
      d.App(), "read region " + Q(t("min_node_title")),
      [&](const std::string& a) { return LineStarting(a, uptime_label) != uptime; }, 60s);
  EXPECT_NE(LineStarting(later, uptime_label), uptime) << later;
  d.Shot("06-mining-later");
  ASSERT_EQ(d.Click("button", t("min_stop")), "click ok");
  const std::string stopped = StatusCard(d, t("min_stopped"), 60s);
  EXPECT_EQ(Figure(stopped, t("min_pid")), "-") << stopped;
  d.Shot("06-stopped");
}

// 7. Quitting while a miner runs: the exit dialog asks; answered, the miner stops with the
// program.
void QuitWhileMining(Day& d, const fs::path& data_dir) {
  std::string running;
  std::vector<int> miner;
  StartMining(d, data_dir, &running, &miner);
  if (::testing::Test::HasFatalFailure()) return;
  const std::vector<process::ProcessIdentity> miner_ids = IdentitiesOf(miner);
  ASSERT_EQ(miner_ids.size(), miner.size()) << "the miner ended before the quit";
  d.App().Send("quit");
  ASSERT_TRUE(d.App().WaitFor("exit-dialog", 30s)) << d.FailLog();
  // The native dialog speaks the interface's language.
  d.App().Send("dialog?");
  const json shown = json::parse(d.App().WaitFor("dialog ", 30s, /*prefix=*/true).value_or("dialog null").substr(7));
  const bool zh = d.T().Locale() == "zh";
  EXPECT_EQ(shown.value("title", ""), zh ? "退出 Zelk" : "Quit Zelk") << shown;
  EXPECT_EQ(shown.value("buttons", json::array()),
            zh ? json::array({"取消", "停止挖矿并退出"}) : json::array({"Cancel", "Stop mining and quit"})) << shown;
  std::this_thread::sleep_for(1s);  // the dialog's first paint
  d.ScreenShot("07-exit-dialog");
  d.App().Send("exit-answer yes");
  ASSERT_TRUE(d.App().WaitFor("exiting", 30s)) << d.FailLog();
  const auto stopped = d.App().WaitFor("stopped ", 60s, /*prefix=*/true);
  ASSERT_TRUE(stopped.has_value()) << d.FailLog();
  EXPECT_TRUE(stopped->starts_with("stopped asked=1 killed=0")) << *stopped;
  EXPECT_EQ(d.App().WaitExit(60s), 0);
  EXPECT_TRUE(ProcessesWith("-data " + data_dir.string()).empty()) << "a miner was left running";
  for (const auto& id : miner_ids) EXPECT_FALSE(process::StillRunning(id)) << id.pid;
}

// A start of the program behind the PIN, unlocked at the lock screen (`shot` names the lock
// screen's picture, "" for none).
void LaunchAndUnlock(Day& d, const std::string& shot, const LaunchAs& as = {}) {
  const Texts& t = d.T();
  d.Launch(as);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(d.ReadUntil("heading", t("lock_title"), t("lock_title"), 90s), t("lock_title"))
      << d.FailLog();
  // The splash goes before the field takes a click.
  ASSERT_EQ(d.Click("textbox", t("lock_pin"), 60s), "click ok");
  if (!shot.empty()) d.Shot(shot);
  ASSERT_EQ(d.Type("textbox", t("lock_pin"), kPin), "type ok");
  ASSERT_EQ(d.Click("button", t("lock_unlock")), "click ok");
  ASSERT_EQ(d.Click("button", t.Nav("wallets"), 60s), "click ok");
}

// The free disk a mining start needs that the disk of `where` does not have, as a network's
// floor is to a smaller disk: the next 100 GiB at least 10 GiB above its free space; and that
// size as the interface writes it.
std::pair<uint64_t, std::string> FloorAboveFreeDisk(const fs::path& where) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  constexpr uint64_t kStep = 100 * kGiB;
  const uint64_t floor = (fs::space(where).available + 10 * kGiB) / kStep * kStep + kStep;
  char text[32];
  if (floor < 1024 * kGiB) {
    std::snprintf(text, sizeof text, "%llu.0 GiB", static_cast<unsigned long long>(floor / kGiB));
  } else {
    std::snprintf(text, sizeof text, "%.2f TiB", static_cast<double>(floor) / (1024.0 * kGiB));
  }
  return {floor, text};
}

// Whether `shown` holds the text of `key` with `values`, its other placeholders (what this
// machine makes of them) aside: each piece of the text between them.
bool SaysText(const Texts& t, const std::string& key, const std::map<std::string, std::string>& values,
              const std::string& shown) {
  std::string said = t.Fill(key, values);
  for (size_t open; (open = said.find('{')) != std::string::npos;) {
    const size_t close = said.find('}', open);
    if (close == std::string::npos) break;
    said.replace(open, close - open + 1, "\x01");
  }
  for (size_t from = 0; from <= said.size();) {
    const size_t to = std::min(said.find('\x01', from), said.size());
    if (shown.find(said.substr(from, to - from)) == std::string::npos) return false;
    from = to + 1;
  }
  return true;
}

// The notifications page once it holds `needle`; the person opens it with the settings' bell.
std::string Notifications(Day& d, const std::string& needle) {
  const Texts& t = d.T();
  EXPECT_EQ(d.Nav("settings"), "click ok");
  EXPECT_EQ(d.Click("button", t("notifications_title"), 30s), "click ok");
  return d.ReadUntil("main", "", needle, 30s);
}

// 8. The next start asks for the PIN; unlocked, the wallet, its coins and the miner's
// registration are still there. Meanwhile the disk has filled below the floor a start needs:
// Start is refused, and the refusal stays on the status card (the notice gone, other pages
// seen) and in the notifications.
void StartAgain(Day& d, const fs::path& data_dir) {
  const Texts& t = d.T();
  const auto [floor, floor_text] = FloorAboveFreeDisk(data_dir);
  LaunchAndUnlock(d, "08-locked", {.min_free_disk = std::to_string(floor)});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string main = d.ReadUntil("main", "", "Main");
  EXPECT_NE(main.find("Main"), std::string::npos) << main;
  EXPECT_NE(Figure("read ok " + json(main).dump(), t("wallet_balance")), "0 ZELK") << main;
  d.Shot("08-wallet-again");
  ASSERT_EQ(d.Nav("mining"), "click ok");
  const std::string card = StatusCard(d, t("min_stopped"), 60s);
  EXPECT_EQ(Figure(card, t("min_onchain_stake")), "600 ZELK") << card;
  d.Shot("08-mining-again");
  ASSERT_EQ(d.Click("button", t("min_start")), "click ok");
  const auto refused = [&](const std::string& a) {
    return SaysText(t, "min_err_disk_min", {{"min", floor_text}}, ReadText(a));
  };
  const std::string said = AskUntil(d.App(), "read region " + Q(t("min_node_title")), refused, 30s);
  EXPECT_TRUE(refused(said)) << floor_text << "\n" << said << "\n" << d.FailLog();
  ASSERT_EQ(d.Nav("miningconfig"), "click ok");
  EXPECT_EQ(d.ReadUntil("textbox", t("min_data_dir"), data_dir.string(), 30s), data_dir.string());
  ASSERT_EQ(d.Nav("agentkeys"), "click ok");
  const std::string keys = AgentKeyListed(d);
  EXPECT_NE(keys.find(t("ak_active")), std::string::npos) << keys;
  d.Shot("08-agent-key-again");
  ASSERT_EQ(d.Nav("mining"), "click ok");
  const std::string kept = StatusCard(d, t("min_stopped"), 30s);
  EXPECT_TRUE(refused(kept)) << kept;
  d.Shot("08-start-refused");
  const std::string listed = Notifications(d, t("notifications_mining_refused_title"));
  EXPECT_TRUE(SaysText(t, "min_err_disk_min", {{"min", floor_text}}, listed)) << listed;
  d.Shot("08-refusal-kept");
}

// 9. A start of the program without a miner program (the plain build): Start is refused with
// the program's name, the places looked in and the ways to get one, on the status card in
// place of the refusal before, and in the notifications.
void NoMinerProgram(Day& d) {
  const Texts& t = d.T();
  d.Quit();
  LaunchAndUnlock(d, "", {.miner_program = false});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(d.Nav("mining"), "click ok");
  ASSERT_EQ(d.Click("button", t("min_start")), "click ok");
  const fs::path beside = fs::path(ZELK_DESKTOP_BIN).parent_path();
  const std::string places = (beside / "../share/zelk-desktop/miner/zelk-miner").lexically_normal().string() +
                             ", " + (beside / "zelk-miner").string();
  const auto refused = [&](const std::string& a) {
    return SaysText(t, "min_err_no_miner_program", {{"places", places}}, ReadText(a));
  };
  const std::string card = AskUntil(d.App(), "read region " + Q(t("min_node_title")), refused, 30s);
  EXPECT_TRUE(refused(card)) << places << "\n" << card << "\n" << d.FailLog();
  EXPECT_FALSE(SaysText(t, "min_err_disk_min", {}, ReadText(card))) << card;
  d.Shot("09-no-miner-program");
  const std::string listed = Notifications(d, "zelk-miner");
  EXPECT_TRUE(SaysText(t, "min_err_no_miner_program", {{"places", places}}, listed)) << listed;
  d.Shot("09-notifications");
}

void RunDay(const std::string& locale) {
  if (zelk::core::kThreadSanitizer) GTEST_SKIP() << kWindowFreezesUnderThreadSanitizer;
  Day d(locale);
  ASSERT_TRUE(d.StartNet());
  d.Launch();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  FirstStart(d);
  if (::testing::Test::HasFatalFailure()) return;
  Faucet(d);
  if (::testing::Test::HasFatalFailure()) return;
  LockNowAndUnlock(d);
  if (::testing::Test::HasFatalFailure()) return;
  Send(d);
  if (::testing::Test::HasFatalFailure()) return;
  AgentKey(d);
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<UploadedFile> files;
  Upload(d, &files);
  if (::testing::Test::HasFatalFailure()) return;
  Download(d, files);
  if (::testing::Test::HasFatalFailure()) return;
  Share(d, files[1]);
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path data_dir = d.Home().Path() / "mining-data";
  Mine(d, data_dir);
  if (::testing::Test::HasFatalFailure()) return;
  QuitWhileMining(d, data_dir);
  if (::testing::Test::HasFatalFailure()) return;
  StartAgain(d, data_dir);
  if (::testing::Test::HasFatalFailure()) return;
  NoMinerProgram(d);
  if (::testing::Test::HasFatalFailure()) return;
  d.Quit();
}

TEST(WalkthroughTest, ADayInEnglish) { RunDay("en"); }
TEST(WalkthroughTest, ADayInChinese) { RunDay("zh"); }

}  // namespace
}  // namespace zelk::desktop::testing
