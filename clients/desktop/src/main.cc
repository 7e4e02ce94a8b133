// zelk_desktop: the desktop client. The shell runs the application; the setup step adopts a
// miner left running by an earlier run (the exit then asks while it runs, and stops it) and
// adds the native update installation, the secret store and the native signer.
#include <memory>

#include "clients/desktop/src/process/adopted_miner_seam.h"
#include "clients/desktop/src/process/miner_adoption.h"
#include "clients/desktop/src/process/miner_executable.h"
#include "clients/desktop/src/process/miner_matcher.h"
#include "clients/desktop/src/shell/application.h"
#include "clients/desktop/src/signer/wallet_key_module.h"
#include "clients/desktop/src/update/update_commands.h"
#include "clients/desktop/src/update/update_installer.h"

namespace {

using namespace zelk::desktop;

zelk::core::Status NativeSetup(const std::filesystem::path& data_dir, EventSink&,
                               SetupOutput& out) {
  process::MinerMatcher matcher(process::MinerExecutable({process::BundledMinerPath()}));
  process::MinerStartup startup = process::AdoptRunningMiner(data_dir.string(), matcher);
  if (startup.adopted) {
    out.mining = std::make_unique<process::AdoptedMinerSeam>(*startup.adopted, matcher);
  }
  auto installer =
      std::make_shared<update::UpdateInstaller>(update::DefaultUpdateInstallerOptions());
  for (Command& c : update::UpdateCommands(installer)) out.commands.push_back(std::move(c));
  for (Command& c : signer::WalletKeyCommands()) out.commands.push_back(std::move(c));
  return {};
}

}  // namespace

int main(int argc, char** argv) { return RunApp(argc, argv, {NativeSetup}); }
