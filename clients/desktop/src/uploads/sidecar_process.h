// The upload sidecar as a child process: `zelk-miner upload-sidecar` on a loopback port the
// sidecar takes itself (it is started on "127.0.0.1:0" and names its port in its start-up line,
// so no other process can take the port between a choice and the listen). Its bearer token travels only in its environment
// (OSTREL_UPLOAD_SIDECAR_TOKEN, which the sidecar reads when no -token flag is given): never
// on its command line, which every user of the machine can read, and never in a log.
#pragma once

#include <cstdint>
#include <string>

#include "clients/desktop/src/mining/config/miner_program.h"
#include "clients/desktop/src/mining/miner_child.h"
#include "clients/desktop/src/mining/miner_launch.h"
#include "platform/core/error.h"

namespace zelk::desktop::uploads {

inline constexpr const char* kSidecarTokenEnv = "OSTREL_UPLOAD_SIDECAR_TOKEN";
// The client's own process id: the sidecar ends when its parent is no longer this process.
inline constexpr const char* kSidecarParentEnv = "OSTREL_UPLOAD_SIDECAR_PARENT_PID";

// The launch record of a sidecar: the program with the arguments "upload-sidecar",
// "-gateway" <gateway>, "-http-listen" "127.0.0.1:0", run in the program's folder, with
// exactly this environment: mining::BuildChildEnv of `client_env`, the eight proxy variables
// (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and their lower-case names, matched exactly)
// that have a non-empty value, the token, and this process's id (the sidecar exits with it).
mining::MinerLaunch SidecarLaunch(const std::string& program, const std::string& gateway,
                                  const std::string& token, const mining::EnvMap& client_env);

// start_upload_sidecar: starts the launch record's child in a process group of its own, its
// output on pipes. Error: "upload sidecar spawn failed: <cause>".
[[nodiscard]] core::Result<mining::ChildProcess> StartUploadSidecar(
    const mining::MinerLaunch& launch);

// kill_upload_sidecar: SIGKILL to the sidecar's process group at once, then a detached thread
// that, 2 s later, kills it again if it still runs and reaps it. Never fails, never waits.
void KillUploadSidecar(mining::ChildProcess child);

}  // namespace zelk::desktop::uploads
