// zelk_desktop under Xvfb moving files through a real network on loopback: fakenet in its node
// mode (the chain application's modules, with a genesis that funds the owner and the miners)
// and three real zelk-miner daemons, each serving the shard network. The program loads the
// transfer page (the web interface's upload and download engines over the real bridge), which
// uploads a public and a private file with every shard sent through uploads_direct, the shell's
// upload sidecar (a real `zelk-miner upload-sidecar`) and libp2p; the deals are finalised on the
// node; both files then come back byte for byte, in the page and through the native shard
// session that writes them to disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/child_process.h"
#include "clients/desktop/src/shell/tests/page_reports.h"
#include "clients/desktop/src/shell/tests/seeded_interface.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/http/curl_client.h"
#include "platform/http/tests/ports.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kStart = 90s;
// Three deals on 200 ms blocks, a sidecar start and two downloads, on a loaded machine.
constexpr auto kTransfers = 480s;
const std::string kOwnerKey = "3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c";
const char* const kMinerKeys[] = {
    "7171717171717171717171717171717171717171717171717171717171717171",
    "7272727272727272727272727272727272727272727272727272727272727272",
    "7373737373737373737373737373737373737373737373737373737373737373"};
// The EVM chain id of zelk-testnet-v2's upload signatures.
constexpr int kEvmChainId = 62026;

std::string AddressOfKey(const std::string& hex) {
  return eth::LowerHex(eth::AddressOf(*eth::PrivateKey::FromHex(hex)));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string Sha256Hex(std::string_view bytes) {
  return core::HexEncode(core::Sha256(core::AsBytes(bytes)));
}

std::optional<json> GetJson(http::Client& http, const std::string& url) {
  auto answer = http.Do({.method = "GET", .url = url}, http::CancelToken());
  if (!answer || answer->status != 200) return std::nullopt;
  json doc = json::parse(answer->body, nullptr, false);
  return doc.is_discarded() ? std::nullopt : std::optional<json>(doc);
}

// fakenet in node mode and three miners, registered and serving the shard network.
class TransferNet {
 public:
  explicit TransferNet(const fs::path& dir) : dir_(dir) {}

  ::testing::AssertionResult Start() {
    json accounts = json::array();
    const auto fund = [&](const std::string& key, const char* wei) {
      accounts.push_back(
          {{"address", AddressOfKey(key)}, {"coins", {{{"denom", "wei"}, {"amount", wei}}}}});
    };
    fund(kOwnerKey, "1000000000000000000000000");
    for (const char* key : kMinerKeys) fund(key, "10000000000000000000000000");
    WriteFile(dir_ / "genesis.json",
              json({{"chain_id", "zelk-testnet-v2"}, {"accounts", accounts}}).dump());
    fakenet_ = std::make_unique<Child>(
        std::vector<std::string>{ZELK_FAKENET_BIN, "-listen", "127.0.0.1:0", "-node", "-genesis",
                                 (dir_ / "genesis.json").string(), "-block-interval", "200ms"},
        std::map<std::string, std::string>{}, dir_ / "fakenet.log");
    std::string chain_rpc;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         (gateway_.empty() || chain_rpc.empty()) && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      const std::string log = fakenet_->Log();
      gateway_ = Named(log, "gateway");
      chain_rpc = Named(log, "chain-rpc");
    }
    if (gateway_.empty() || chain_rpc.empty()) {
      return ::testing::AssertionFailure() << "fakenet did not start:\n" << fakenet_->Log();
    }
    // The network's miners run from a copy of the program: the desktop takes a running
    // process of its own miner program for the miner it left running, and would stop it.
    const fs::path program = dir_ / "network-miner";
    fs::copy_file(ZELK_MINER_BIN, program);
    fs::permissions(program, fs::perms::owner_all);
    for (size_t i = 0; i < std::size(kMinerKeys); ++i) {
      const fs::path home = dir_ / ("miner-" + std::to_string(i));
      fs::create_directories(home / "home");
      // Told before it starts: its -addr and the -endpoint it registers on the chain.
      const int port = http::testing::PortForAChild();
      const std::string url = "http://127.0.0.1:" + std::to_string(port);
      miners_.push_back({AddressOfKey(kMinerKeys[i]), url, nullptr});
      // Its volume locks live under its own folder, never on this machine's volumes.
      miners_.back().child = std::make_unique<Child>(
          std::vector<std::string>{program.string(), "-gateway",
                                   gateway_,         "-chain-rpc",
                                   chain_rpc,        "-key-stdin",
                                   "-data",          (home / "data").string(),
                                   "-addr",          "127.0.0.1:" + std::to_string(port),
                                   "-endpoint",      url,
                                   "-upload-auth",   "enforce",
                                   "-min-free-disk", "0",
                                   "-capacity",      "400000000000",
                                   "-p2p-listen",    "/ip4/127.0.0.1/tcp/0"},
          std::map<std::string, std::string>{{"HOME", (home / "home").string()},
                                             {"ProgramData", (home / "programdata").string()}},
          home / "miner.log", std::string(kMinerKeys[i]) + "\n");
    }
    return WaitRegistered();
  }

  const std::string& Gateway() const { return gateway_; }
  // The value of the counter `name` in each miner's /metrics, -1 where it cannot be read.
  std::vector<long> Counter(const std::string& name) const {
    http::CurlClient http;
    std::vector<long> out;
    for (const Miner& m : miners_) {
      auto answer = http.Do({.method = "GET", .url = m.url + "/metrics"}, http::CancelToken());
      const std::string text = answer && answer->status == 200 ? answer->body : "";
      const std::string value = Named(text, name);
      out.push_back(value.empty() ? -1 : std::stol(value));
    }
    return out;
  }
  std::string Logs() const {
    std::string out = "fakenet:\n" + fakenet_->Log();
    for (const Miner& m : miners_) out += "\nminer " + m.address + ":\n" + m.child->Log();
    return out;
  }

 private:
  struct Miner {
    std::string address;
    std::string url;
    std::unique_ptr<Child> child;
  };

  // Every miner active in the storage registry and serving shards as a peer.
  ::testing::AssertionResult WaitRegistered() {
    http::CurlClient http;
    std::set<std::string> pending;
    for (const Miner& m : miners_) pending.insert(m.address);
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         !pending.empty() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      for (const Miner& m : miners_) {
        if (!pending.contains(m.address)) continue;
        auto record = GetJson(http, gateway_ + "/miners/" + m.address);
        if (!record || record->value("status", "") != "active") continue;
        auto status = GetJson(http, m.url + "/status");
        if (status && status->value("peer_id", "") != "" && (*status)["peer_addrs"].is_array()) {
          pending.erase(m.address);
        }
      }
    }
    if (pending.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "miners not registered in time:\n" << Logs();
  }

  fs::path dir_;
  std::unique_ptr<Child> fakenet_;
  std::string gateway_;
  std::vector<Miner> miners_;
};

// Ends, when it goes, every upload sidecar started for `gateway`: a program that a failing test
// kills leaves its sidecar running until the sidecar's idle time runs out.
class SidecarReaper {
 public:
  explicit SidecarReaper(std::string gateway) : gateway_(std::move(gateway)) {}
  ~SidecarReaper() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = ReadFile(entry.path() / "cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find(" upload-sidecar -gateway " + gateway_ + " ") != std::string::npos) {
        ::kill(std::stoi(name), SIGKILL);
      }
    }
  }
  SidecarReaper(const SidecarReaper&) = delete;
  SidecarReaper& operator=(const SidecarReaper&) = delete;

 private:
  std::string gateway_;
};

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// The transfer page as vite built it, with its index, its settings and the two files.
fs::path TransferPage(const TempHome& home, const std::string& gateway, const std::string& pub,
                      const std::string& priv) {
  const fs::path page = home.Path() / "page";
  fs::copy(ZELK_TRANSFER_PAGE_DIR, page, fs::copy_options::recursive);
  fs::rename(page / "shellTransfer.html", page / "index.html");
  WriteFile(
      page / "shellTransfer.json",
      json({{"gateway", gateway}, {"ownerKey", "0x" + kOwnerKey}, {"evmChainId", kEvmChainId}})
          .dump());
  WriteFile(page / "public.bin", pub);
  WriteFile(page / "private.bin", priv);
  return page;
}

// The first report of any of `steps`, as {step, value}, or null after `limit`.
json WaitAnyReport(const TempHome& home, const std::vector<std::string>& steps,
                   std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    for (const std::string& step : steps) {
      auto r = Reports(home, step);
      if (!r.empty()) return {{"step", step}, {"value", r.front()}};
    }
  }
  return nullptr;
}

TEST(ShellTransferTest, FilesGoUpThroughTheSidecarAndComeBackByteForByte) {
  TempHome home("transfer");
  TransferNet net(home.Path());
  ASSERT_TRUE(net.Start());

  // A public file of two segments and a private one of one, their shards above one 512 KiB
  // chunk each.
  const std::string pub = RandomBytes(5 * 1024 * 1024 + 123, 1);
  const std::string priv = RandomBytes(2 * 1024 * 1024 + 77, 2);
  const fs::path page = TransferPage(home, net.Gateway(), pub, priv);
  SidecarReaper reaper(net.Gateway());
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()},
                               {"ZELK_DESKTOP_TIMEOUT_MS", "900000"},
                               {"OSTREL_MINER_BIN", ZELK_MINER_BIN},
                               {"OSTREL_MINER_ALLOW_CUSTOM", "1"}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));

  const json end = WaitAnyReport(home, {"downloaded-natively", "failed"}, kTransfers);
  const std::string sidecar_log = ReadFile(home.DataDir() / "upload-sidecar.log");
  const auto png = fs::path(ZELK_TEST_ARTIFACTS) / "zelk_desktop_transfer.png";
  EXPECT_GT(SnapshotUntilNotBlank(app, png), 0.005) << "the window looks blank: " << png;
  ASSERT_FALSE(end.is_null()) << "the page never finished\n"
                              << ReadFile(home.DataDir() / "renderer-errors.log") << "\n"
                              << sidecar_log << "\n"
                              << net.Logs();
  ASSERT_EQ(end["step"], "downloaded-natively")
      << end.dump() << "\n"
      << ReadFile(home.DataDir() / "renderer-errors.log") << "\n"
      << sidecar_log << "\n"
      << net.Logs();

  // Both deals finalised on the node, every shard of both runs sent by the sidecar.
  for (const char* step : {"uploaded-public", "uploaded-private"}) {
    SCOPED_TRACE(step);
    auto r = Reports(home, step);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["status"], "finalized") << r[0].dump();
    EXPECT_NE(r[0]["dealId"], "");
    EXPECT_EQ(r[0]["transports"], json({"p2pDirect"})) << r[0].dump();
    EXPECT_EQ(r[0]["stages"], json({"init", "erasure", "creating_intent", "uploading", "committing",
                                    "finalizing", "done"}));
  }
  EXPECT_EQ(Reports(home, "uploaded-private")[0]["keyMatches"], true);
  // The sidecar pushed every shard over the shard network: no miner took one over HTTP (its
  // own /upload, which the gateway's relay also reaches, is the only route counted), and each
  // served its shards to the downloads.
  EXPECT_NE(sidecar_log.find("upload-sidecar listening on 127.0.0.1:"), std::string::npos)
      << sidecar_log;
  EXPECT_EQ(net.Counter("zelk_miner_uploads_total{result=\"ok\"}"), std::vector<long>(3, 0));
  for (long served : net.Counter("zelk_miner_shards_served_total")) EXPECT_GT(served, 0);

  // Read back in the page: the same bytes.
  auto in_page = Reports(home, "downloaded-in-page");
  ASSERT_EQ(in_page.size(), 1u);
  EXPECT_EQ(
      in_page[0]["public"],
      json({{"fileName", "public-report.bin"}, {"size", pub.size()}, {"sha256", Sha256Hex(pub)}}));
  EXPECT_EQ(in_page[0]["private"], json({{"fileName", "private-report.bin"},
                                         {"size", priv.size()},
                                         {"sha256", Sha256Hex(priv)}}));
  // Written by the native shard session: the same bytes on disk, under the download folder.
  const json& paths = end["value"];
  const fs::path downloads = home.DataDir() / "downloads";
  for (const auto& [key, want] : {std::pair{"public", &pub}, std::pair{"private", &priv}}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(paths[key].is_string()) << paths.dump();
    const fs::path written = paths[key].get<std::string>();
    EXPECT_EQ(written.parent_path(), downloads);
    EXPECT_TRUE(ReadFile(written) == *want) << written;
  }

  // Nothing of the desktop's own mines: it exits at once, its sidecar stopped.
  app.Send("quit");
  EXPECT_TRUE(app.WaitFor("exiting", 60s)) << [&] {
    std::string shown;
    for (const std::string& l : app.Lines()) {
      if (!l.starts_with("CONSOLE")) shown += l + "\n";
    }
    return shown + ReadFile(home.DataDir() / "miner.log");
  }();
  EXPECT_EQ(app.WaitExit(60s), 0);
}


// Runs `command` (a shell command line of the test's own words) to its end; its last line of
// standard output, or "" when it failed.
std::string LastLineOf(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const size_t nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

// The answer of `line` once `good` holds for it (the page is still working), else the last one.
std::string AskUntil(AppProcess& app, const std::string& line,
                     const std::function<bool(const std::string&)>& good,
                     std::chrono::milliseconds limit) {
  std::string last;
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
    last = app.Ask(line);
    if (good(last)) break;
  }
  return last;
}

std::string AskUntilHolds(AppProcess& app, const std::string& line, const std::string& needle,
                          std::chrono::milliseconds limit) {
  return AskUntil(
      app, line, [&](const std::string& a) { return a.find(needle) != std::string::npos; }, limit);
}

// Whether the form's text shows a computed cost ("Estimated cost: <digits>").
bool ShowsCost(const std::string& answer) {
  const std::string label = "Estimated cost: ";
  const size_t at = answer.find(label);
  return at != std::string::npos && at + label.size() < answer.size() &&
         std::isdigit(static_cast<unsigned char>(answer[at + label.size()]));
}

// The text of a "read ok" answer.
std::string ReadText(const std::string& answer) {
  if (!answer.starts_with("read ok ")) return "";
  json text = json::parse(answer.substr(8), nullptr, false);
  return text.is_string() ? text.get<std::string>() : "";
}

// The data page in the real window, used only through the lines that act as a person, on the
// network of fakenet in node mode and three miners: one public file is chosen in the (answered)
// native dialog, uploaded from the upload form after its cost is confirmed, listed with its
// detail panel, and downloaded back byte for byte by the native download. The wallet's key is
// sealed by this machine's secret store in a first run (as the wallet page would keep it) and
// held by the native signer; the agent key that pays is registered on the node beforehand and
// its account funded (it signs the upload's transactions itself).
TEST(ShellTransferTest, APublicFileGoesUpAndComesBackThroughTheDataPage) {
  TempHome home("datapage");
  TransferNet net(home.Path());
  ASSERT_TRUE(net.Start());
  const std::string agent_line = LastLineOf(std::string("cd ") + ZELK_UI_DIR +
                                            " && node test/e2e/shellAgentKey.mjs " +
                                            net.Gateway() + " 0x" + kOwnerKey);
  const json agent = json::parse(agent_line, nullptr, false);
  ASSERT_TRUE(agent.is_object() && agent.contains("address")) << agent_line << "\n" << net.Logs();

  // The wallet's key sealed by the secret store of this session.
  const fs::path seal = home.Path() / "seal";
  fs::create_directories(seal);
  WriteFile(seal / "index.html",
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>seal</title>"
            "<script src=\"seal.js\"></script></head><body></body></html>");
  WriteFile(seal / "seal.js",
            "window.addEventListener('DOMContentLoaded', () => {\n"
            "  const ipc = window.__ZELK_IPC__;\n"
            "  ipc.invoke('encrypt_secret', { plaintext: '0x" + kOwnerKey + "' }).then((sealed) =>\n"
            "    ipc.invoke('log_error', { payload: { step: 'sealed', value: sealed } }));\n"
            "});\n");
  std::string sealed;
  {
    AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", seal.string()}});
    ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
    auto reports = WaitReports(home, "sealed", 1, 60s);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].is_string()) << reports[0].dump();
    sealed = reports[0].get<std::string>();
    app.Send("quit");
    ASSERT_EQ(app.WaitExit(60s), 0);
  }

  const std::string owner = AddressOfKey(kOwnerKey);
  json state = OneWalletState(net.Gateway(), owner);
  state["wallets"][0]["privateKey"] = "safe:" + sealed;
  state["selectedWalletId"] = "w1";
  state["assets"] = json::array();
  state["agentSecrets"] = json::array({agent});
  state["uploadForm"] = "separate";
  const fs::path page = SeededInterface(home, ZELK_TEST_EMBEDDED_INDEX, state);
  const std::string content = RandomBytes(1024 * 1024 + 4321, 3);
  const fs::path file = home.Path() / "field-notes.pdf";
  WriteFile(file, content);

  SidecarReaper reaper(net.Gateway());
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()},
                               {"ZELK_DESKTOP_TIMEOUT_MS", "900000"},
                               {"ZELK_DESKTOP_FIND_MS", "60000"},
                               {"OSTREL_MINER_BIN", ZELK_MINER_BIN},
                               {"OSTREL_MINER_ALLOW_CUSTOM", "1"}});
  ASSERT_TRUE(app.WaitFor("loaded zelk-app://localhost/index.html", kStart));
  fs::create_directories(ZELK_TEST_ARTIFACTS);
  const auto shot = [&](const std::string& name) {
    const auto png = fs::path(ZELK_TEST_ARTIFACTS) / ("zelk_desktop_data_" + name + ".png");
    app.Send("snapshot-page " + png.string());
    EXPECT_EQ(app.WaitFor("snapshot ", 30s, /*prefix=*/true), "snapshot ok") << name;
  };
  const auto fail_log = [&] {
    std::string shown;
    for (const std::string& l : app.Lines()) shown += l + "\n";
    return shown + ReadFile(home.DataDir() / "renderer-errors.log") + "\nupload sidecar:\n" +
           ReadFile(home.DataDir() / "upload-sidecar.log") + "\n" + net.Logs();
  };

  ASSERT_EQ(app.Ask("click button Data"), "click ok");
  ASSERT_EQ(app.Ask("read heading Data"), R"(read ok "Data")");
  ASSERT_EQ(app.Ask("click button Upload"), "click ok");
  shot("form_empty");
  // The form names the agent key that will sign once it has read the keys.
  const std::string signing = AskUntilHolds(app, "read region Upload", "Choose an Agent Key", 60s);
  ASSERT_NE(signing.find("Choose an Agent Key"), std::string::npos) << signing << fail_log();
  ASSERT_EQ(app.Ask("choose-files " + json(file.string()).dump()), "choose-files ok 1");
  ASSERT_EQ(app.Ask("click button Choose files to upload"), "click ok");
  ASSERT_TRUE(std::ranges::find(app.Lines(), "chooser answered 1") != app.Lines().end() ||
              app.WaitFor("chooser answered 1", 30s));
  const std::string picked = AskUntilHolds(app, "read region Upload", "field-notes.pdf", 60s);
  ASSERT_NE(picked.find("field-notes.pdf"), std::string::npos) << picked << fail_log();
  ASSERT_EQ(app.Ask("click button Public"), "click ok");
  const std::string form = AskUntil(app, "read region Upload", ShowsCost, 60s);
  ASSERT_TRUE(ShowsCost(form)) << form << fail_log();
  shot("form_filled");
  ASSERT_EQ(app.Ask("click button Upload"), "click ok")
      << app.Ask("read region Upload") << "\n"
      << fail_log();
  ASSERT_EQ(app.Ask("read heading Confirm upload"), R"(read ok "Confirm upload")") << fail_log();
  EXPECT_NE(app.Ask("read dialog Confirm upload").find("field-notes.pdf"), std::string::npos);
  shot("confirm");
  ASSERT_EQ(app.Ask("click button Start upload"), "click ok");
  // The task moves, then finishes; its row says so.
  const std::string done = AskUntilHolds(app, "read main \"\"", "Completed", 300s);
  shot("uploaded");
  ASSERT_NE(done.find("Completed"), std::string::npos) << done << "\n" << fail_log();

  // Stored: the file's row opens its detail panel, whose download writes it to disk.
  ASSERT_EQ(app.Ask("click button field-notes.pdf"), "click ok");
  const std::string panel = AskUntilHolds(app, "read complementary field-notes.pdf", "Public", 60s);
  EXPECT_NE(panel.find("Public"), std::string::npos) << panel;
  shot("detail");
  std::string click;
  for (auto deadline = std::chrono::steady_clock::now() + 120s;
       click != "click ok" && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(500ms)) {
    click = app.Ask("click button Download");
  }
  ASSERT_EQ(click, "click ok") << fail_log();
  // The frame's notice says where the file went (it clears itself after a few seconds; the
  // read waits for it to show).
  const std::string line = AskUntilHolds(app, R"(read status "")", "Downloaded to ", 180s);
  shot("downloaded");
  const std::string text = ReadText(line);
  const size_t at = text.find("Downloaded to ");
  ASSERT_NE(at, std::string::npos) << line << "\n" << fail_log();
  const fs::path written = text.substr(at + 14, text.find('\n', at) - at - 14);
  EXPECT_TRUE(ReadFile(written) == content) << written;

  app.Send("quit");
  EXPECT_TRUE(app.WaitFor("exiting", 60s)) << fail_log();
  EXPECT_EQ(app.WaitExit(60s), 0);
}

}  // namespace
}  // namespace zelk::desktop::testing
