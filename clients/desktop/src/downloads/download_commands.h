// The download commands, for the dispatcher: downloads_start, downloads_pause,
// downloads_cancel, downloads_status, downloads_list, downloads_active and the five shard
// session commands downloads_shard_start, _write, _finish, _cancel and _status.
#pragma once

#include <memory>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/downloads/download_manager.h"

namespace zelk::desktop::downloads {

// An intent_id that is absent, null or not of the id form names no download (null answers).
std::vector<Command> DownloadCommands(std::shared_ptr<DownloadManager> manager);

}  // namespace zelk::desktop::downloads
