// zelk_desktop: the desktop client. The shell runs the application; the first setup step puts
// aside a webview storage that cannot be read, reads the appearance the kept state names and
// adds the kept state's commands; the window opens after it, and the next step builds the
// mining control (taking over a miner left running by an earlier run, whose stop the exit then
// waits for) and adds the mining commands, the native update installation, the secret store
// and the native signer, whose unlocked wallets give the mining start its key, the EVM
// request proxy, the network diagnostics, the uploads (the bundle store, the sources the user
// chose in the native dialog, and the upload sidecar, killed at the exit) and the downloads,
// whose unfinished whole-file downloads resume in the background once the gateway confirms
// their files. The mining control (with its look for a miner left running) is made on a thread
// of its own while the window opens. The start options (config/start_options.h) are read first;
// one the program cannot take ends the start with status 2 and the reason on standard error.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/config/start_options.h"
#include "clients/desktop/src/downloads/download_commands.h"
#include "clients/desktop/src/http_proxy/proxy_commands.h"
#include "clients/desktop/src/kept_state/kept_state_commands.h"
#include "clients/desktop/src/mining/config/miner_program.h"
#include "clients/desktop/src/mining/deferred_manager.h"
#include "clients/desktop/src/mining/mining_commands.h"
#include "clients/desktop/src/mining/mining_manager.h"
#include "clients/desktop/src/network/network_commands.h"
#include "clients/desktop/src/process/miner_adoption.h"
#include "clients/desktop/src/process/miner_executable.h"
#include "clients/desktop/src/process/miner_matcher.h"
#include "clients/desktop/src/shell/application.h"
#include "clients/desktop/src/shell/file_choosers.h"
#include "clients/desktop/src/shell/start_marks.h"
#include "clients/desktop/src/shell/test_overrides.h"
#include "clients/desktop/src/signer/wallet_key_module.h"
#include "clients/desktop/src/update/update_commands.h"
#include "clients/desktop/src/update/update_installer.h"
#include "clients/desktop/src/uploads/upload_commands.h"

namespace {

using namespace zelk::desktop;

class SignerWallets final : public mining::UnlockedKeys {
 public:
  std::optional<std::string> UnlockedKeyHex(std::string_view address) override {
    return signer::ProcessUnlockedWallets().UnlockedKeyHex(address);
  }
};

class NativeFileDialog final : public uploads::FileDialog {
 public:
  std::vector<std::filesystem::path> ChooseFiles() override { return ChooseFilesToOpen(); }
};

// Before the window opens the webview's storage: its check, and the start's one read of the
// kept copy of the page's state, whose appearance the window shows until the page paints and
// whose document answers the page's first state_kept.
zelk::core::Status KeptStateSetup(const std::filesystem::path& data_dir, SetupOutput& out) {
  auto kept = std::make_shared<kept_state::KeptState>(data_dir);
  kept->CheckWebviewStorage();
  out.page_appearance = kept->ReadAtStart();
  for (Command& c : kept_state::KeptStateCommands(kept)) out.commands.push_back(std::move(c));
  return {};
}

zelk::core::Status NativeSetup(const StartOptions& start, const std::filesystem::path& data_dir,
                               EventSink& events, SetupOutput& out) {
  for (Command& c : signer::WalletKeyCommands()) out.commands.push_back(std::move(c));
  static SignerWallets wallets;
  auto matcher = std::make_shared<process::MinerMatcher>(process::MinerExecutable(
      mining::AdoptableMinerFiles(mining::CurrentEnvironment(), mining::ShippedMinerCandidates())));
  mining::MiningOptions options;
  options.app_dir = data_dir.string();
  options.events = &events;
  options.keys = &wallets;
  options.matcher = matcher;
  // A test's floor, else that of a network of one's own given at start (taken only with a
  // loopback gateway).
  if (auto floor = ReadTestOverrides().min_free_disk.or_else([&] { return start.min_free_disk; })) {
    options.mainnet_free_disk_floor = *floor;
    options.testnet_free_disk_floor = *floor;
  }
  // The look for a miner left running scans every process: the window opens meanwhile.
  auto manager = std::make_shared<mining::DeferredManager>(
      [options = std::move(options), data_dir, matcher]() mutable {
        process::MinerStartup startup = process::AdoptRunningMiner(data_dir.string(), *matcher);
        options.adopted = startup.adopted;
        options.logs = std::move(startup.logs);
        return std::make_shared<mining::MiningManager>(std::move(options));
      });
  const mining::ManagerSource mining_manager = [manager] { return manager->Get(); };
  for (Command& c : mining::MiningCommands(mining_manager)) out.commands.push_back(std::move(c));
  out.mining = mining::MiningSeamOf(mining_manager);

  update::UpdateInstallerOptions update_options = update::DefaultUpdateInstallerOptions();
  update_options.running_version = std::string(kVersion);
  if (auto release = ReadTestOverrides().release) {
    update_options.release_host = release->host;
    update_options.manifest_url = release->ManifestUrl();
    update_options.download_page = release->DownloadPage();
    update_options.signer_address = release->signer;
    update_options.ca_file = release->cert_file;
  }
  auto installer = std::make_shared<update::UpdateInstaller>(std::move(update_options));
  for (Command& c : update::UpdateCommands(installer)) out.commands.push_back(std::move(c));
  out.at_exit.push_back([installer] { installer->Close(); });
  http_proxy::ProxyPolicy proxy;
  proxy.allowed_origins = http_proxy::DefaultGatewayOrigins();
  for (Command& c : http_proxy::ProxyCommands(proxy)) out.commands.push_back(std::move(c));
  for (Command& c : network::NetworkCommands()) out.commands.push_back(std::move(c));

  auto files = std::make_shared<uploads::UploadFiles>(data_dir);
  files->Setup();
  uploads::SidecarOptions sidecar_options;
  sidecar_options.app_dir = data_dir.string();
  sidecar_options.env = mining::CurrentEnvironment();
  sidecar_options.shipped = mining::ShippedMinerCandidates();
  auto sidecar = std::make_shared<uploads::UploadSidecarManager>(std::move(sidecar_options));
  for (Command& c : uploads::UploadCommands(files, sidecar, std::make_shared<NativeFileDialog>())) {
    out.commands.push_back(std::move(c));
  }
  out.at_exit.push_back([sidecar] { sidecar->Stop(); });
  downloads::DownloadManagerOptions download_options;
  download_options.app_data_dir = data_dir;
  download_options.events = &events;
  auto downloads = std::make_shared<downloads::DownloadManager>(std::move(download_options));
  for (Command& c : downloads::DownloadCommands(downloads)) out.commands.push_back(std::move(c));
  downloads->StartResume();
  // Before main returns: no transfer or start-up check may reach libcurl once the process
  // tears its libraries down.
  out.at_exit.push_back([downloads] { downloads->Close(); });
  return {};
}

// In test mode, "--test-find-miner" reports without a window what an installed copy would
// run: the miner program it finds for a mining start with no program of the user's (or why
// none), and the answer of app_packaged.
int ReportInstalledCopy() {
  auto program = mining::FindMinerProgram(nlohmann::json::object(), mining::CurrentEnvironment(),
                                          mining::ShippedMinerCandidates());
  if (program) {
    std::printf("miner %s\n", program->program.c_str());
  } else {
    std::printf("no miner: %s\n", program.error().Text().c_str());
  }
  std::printf("packaged %s\n", kPackaged ? "true" : "false");
  return program ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  MarkStart(StartMark::kMainEntered);
  // A transfer's buffers are megabytes each, allocated on many threads: with glibc's defaults
  // each thread's arena kept what it once held (about 60 MB apiece, 800 MB after a 256 MiB
  // upload) and the mmap threshold rose past a segment's size after the first was freed. Two
  // arenas and a fixed 1 MiB threshold give large buffers back to the system as they are freed.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const char* test = std::getenv("ZELK_DESKTOP_TEST");
  if (argc == 2 && std::string_view(argv[1]) == "--test-find-miner" && test != nullptr &&
      std::string_view(test) == "1") {
    return ReportInstalledCopy();
  }
  // A start option the program cannot take ends the start before anything is opened.
  auto start = StartOptions();
  if (auto parsed = ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc))) {
    start = std::move(*parsed);
  } else {
    std::fprintf(stderr, "zelk_desktop: %s\n", parsed.error().Text().c_str());
    return 2;
  }
  SetupSteps steps;
  steps.before_window.push_back(
      [](const std::filesystem::path& data_dir, EventSink&, SetupOutput& out) {
        return KeptStateSetup(data_dir, out);
      });
  steps.after_window.push_back(
      [start](const std::filesystem::path& data_dir, EventSink& events, SetupOutput& out) {
        return NativeSetup(start, data_dir, events, out);
      });
  return RunApp(argc, argv, std::move(steps), start);
}
