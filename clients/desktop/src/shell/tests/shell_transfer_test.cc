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
#include "clients/desktop/src/shell/tests/node_net.h"
#include "clients/desktop/src/shell/tests/page_reports.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "clients/desktop/src/shell/tests/seeded_interface.h"
#include "platform/core/sanitizers.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Three deals on 200 ms blocks, a sidecar start and two downloads, on a loaded machine.
constexpr auto kTransfers = 480s;
const std::string kOwnerKey = "3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c";
// The EVM chain id of zelk-testnet-v2's upload signatures.
constexpr int kEvmChainId = 62026;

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
  if (zelk::core::kThreadSanitizer) GTEST_SKIP() << kWindowFreezesUnderThreadSanitizer;
  TempHome home("transfer");
  NodeNet net(home.Path(), {kOwnerKey});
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

  // Under the policy the asset server sends with every response, the page and its workers
  // compile the WebAssembly SHA-256 of the shard hashes (four lanes), not the script's own.
  auto started = Reports(home, "started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["leafHashes"], json({{"page", "wasm-simd"}, {"worker", "wasm-simd"}}))
      << started[0].dump();
  // The webview's own base64 codec of byte arrays, not the script's per-byte fallback: a 16 MiB
  // native read comes to the page as base64.
  EXPECT_EQ(started[0]["base64"], json({{"encode", "function"}, {"decode", "function"}}))
      << started[0].dump();

  // The program's plan of the public file, from a bundle of its bytes, is the page's own plan
  // of them, and the deal stored under it came back whole (below).
  auto planned = Reports(home, "planned-natively");
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0]["same"], true) << planned[0].dump();
  EXPECT_EQ(planned[0]["segments"], 2) << planned[0].dump();
  EXPECT_EQ(planned[0]["fileRoot"], Reports(home, "uploaded-public")[0]["fileRoot"]);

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

// The data page in the real window, used only through the lines that act as a person, on the
// network of fakenet in node mode and three miners: one public file is chosen in the (answered)
// native dialog, uploaded from the upload form after its cost is confirmed, listed with its
// detail panel, and downloaded back byte for byte by the native download. The wallet's key is
// sealed by this machine's secret store in a first run (as the wallet page would keep it) and
// held by the native signer; the agent key that signs is registered on the node beforehand,
// its own account holding nothing (the wallet pays through the key's allowances).
TEST(ShellTransferTest, APublicFileGoesUpAndComesBackThroughTheDataPage) {
  TempHome home("datapage");
  NodeNet net(home.Path(), {kOwnerKey});
  ASSERT_TRUE(net.Start());
  const std::string agent_line = LastLineOf(std::string("cd ") + ZELK_UI_DIR +
                                            " && node test/e2e/shellAgentKey.mjs " +
                                            net.Gateway() + " 0x" + kOwnerKey);
  const json agent = json::parse(agent_line, nullptr, false);
  ASSERT_TRUE(agent.is_object() && agent.contains("address")) << agent_line << "\n" << net.Logs();

  // The wallet's key sealed by the secret store of this session.
  std::string sealed;
  ASSERT_TRUE(SealKey(home, kOwnerKey, &sealed));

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
  ASSERT_TRUE(Printed(app, "chooser answered 1"));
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
  // The download's own notice says where the file went (it stays until dismissed; the read
  // waits for it to show).
  const std::string line = AskUntilHolds(app, R"(read status "Download complete")", "Downloaded to ", 180s);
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
