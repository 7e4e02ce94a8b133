// What the libraries beside the shell add to the application.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/command/mining_seam.h"

namespace zelk::desktop {

struct SetupOutput {
  // Commands of the command table with their bodies; they replace the not-available answers.
  std::vector<Command> commands;
  // The mining control, when there is one; without it an exit never asks and stops nothing.
  std::unique_ptr<MiningSeam> mining;
  // Run on the main thread when the application exits, after the mining stop, in order; each
  // must return promptly (the upload sidecar's kill, say).
  std::vector<std::function<void()>> at_exit;
};

// A setup step, run once on the main thread by the setup hook, before the window opens, with
// the application's data folder (created) and the sink for events to the page (which lives
// for the process's life). An error stops the start-up ("Failed to setup app: <error>").
using SetupStep = std::function<core::Status(const std::filesystem::path& data_dir,
                                             EventSink& events, SetupOutput& out)>;

}  // namespace zelk::desktop
