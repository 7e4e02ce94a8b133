// What the libraries beside the shell add to the application.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
  // The appearance the page's stored state names ("light" or "dark"), when a step before the
  // window knows it: the window's background before the page paints (else the system's).
  std::optional<std::string> page_appearance;
};

// A setup step, run once on the main thread by the setup hook with the application's data
// folder (created) and the sink for events to the page (which lives for the process's life). An
// error stops the start-up ("Failed to setup app: <error>").
using SetupStep = std::function<core::Status(const std::filesystem::path& data_dir,
                                             EventSink& events, SetupOutput& out)>;

// The setup hook's steps: those the window waits for (what must happen before the webview opens
// its storage), then the window is made and its page starts loading, then the others. Every
// step has run before the page's first command is answered: the page's requests wait for the
// main thread, which runs them all first.
struct SetupSteps {
  std::vector<SetupStep> before_window;
  std::vector<SetupStep> after_window;
};

}  // namespace zelk::desktop
