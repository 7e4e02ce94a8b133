/*
 * Builds the launch record of the sidecar process, starts it and kills it. The launch is plain
 * data, so it can be prepared without starting anything; the started child is then owned by
 * whoever holds it. Killing takes that ownership over and finishes the reaping on a background
 * thread.
 */
#include "clients/desktop/src/uploads/sidecar_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zelk::desktop::uploads {

mining::MinerLaunch SidecarLaunch(const std::string& program, const std::string& gateway,
                                  const std::string& token, const mining::EnvMap& client_env) {
  mining::MinerLaunch launch;
  launch.program = program;
  launch.args = {"upload-sidecar", "-gateway", gateway, "-http-listen", "127.0.0.1:0"};
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  // A bare program name has no parent folder, so the current one is used.
  launch.working_dir = folder.empty() ? "." : folder.string();
  launch.env = mining::BuildChildEnv(client_env);
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy",
                           "https_proxy", "all_proxy", "no_proxy"}) {
    auto it = client_env.find(name);
    if (it != client_env.end() && !it->second.empty()) launch.env[name] = it->second;
  }
  // Set after the inherited variables, so that values of the same names from the client's
  // environment are replaced.
  launch.env[kSidecarTokenEnv] = token;
  launch.env[kSidecarParentEnv] = std::to_string(::getpid());
  return launch;
}

core::Result<mining::ChildProcess> StartUploadSidecar(const mining::MinerLaunch& launch) {
  // The sidecar reads nothing on its standard input: the launch carries no key, so only the
  // empty line goes there.
  core::Result<mining::ChildProcess> child = mining::SpawnMinerProcess(launch);
  if (!child) {
    std::string cause = child.error().Text();
    const std::string_view miner_prefix = "miner spawn failed: ";
    // The shared spawner's prefix is swapped for this one: "miner spawn failed: X" becomes "upload
    // sidecar spawn failed: X".
    if (cause.starts_with(miner_prefix)) cause.erase(0, miner_prefix.size());
    return core::Fail("upload sidecar spawn failed: " + cause);
  }
  return child;
}

void KillUploadSidecar(mining::ChildProcess child) {
  child.SignalTree(SIGKILL);
  std::thread([child = std::move(child)]() mutable {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (child.TryWait()) return;
    child.SignalTree(SIGKILL);
    // Up to 200 tries 50 ms apart, so the thread gives up about 10 s after the second kill.
    for (int i = 0; i < 200 && !child.Reaped(); ++i) {
      if (child.TryWait()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
}

}  // namespace zelk::desktop::uploads
