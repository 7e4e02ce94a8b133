// The commands of update installation, for the dispatcher.
#pragma once

#include <memory>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/update/update_installer.h"

namespace zelk::desktop::update {

// `update_install` (asynchronous): arguments `url` and `sha256` (texts); answers
// {"ok": true, "path": "<installer file>"} or the installer's error text.
std::vector<Command> UpdateCommands(std::shared_ptr<UpdateInstaller> installer);

}  // namespace zelk::desktop::update
