// The upload-sidecar mode of the miner program:
//   zelk-miner upload-sidecar [-gateway URL] [-http-listen 127.0.0.1:0] [-token T]
//                             [-idle-timeout 30m]
// A loopback HTTP service (sidecar_handler.h) that pushes shards, signed by the desktop
// client, to their assigned miners over libp2p with a throw-away identity. It ends after
// -idle-timeout without an upload request, or on SIGINT or SIGTERM. It keeps nothing on disk
// and never writes the token anywhere.
#pragma once

#include <span>
#include <string>

#include "cmd/zelk-miner/cli/program_io.h"
#include "platform/core/error.h"

namespace zelk::miner::sidecar {

// Errors: the flag parser's (already printed with the usage; the program exits with 2, or 0
// for a help request), "-gateway is required", "-token or OSTREL_UPLOAD_SIDECAR_TOKEN is
// required", "-http-listen %q: %w", "-http-listen %q is not loopback", the upload client's,
// the listener's and the server's.
[[nodiscard]] core::Status RunUploadSidecar(std::span<const std::string> args, const ProgramIo& io);

}  // namespace zelk::miner::sidecar
