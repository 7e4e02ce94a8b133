// The desktop client's application: start-up, single instance, window, tray and exit.
#pragma once

#include "clients/desktop/src/config/start_options.h"
#include "clients/desktop/src/shell/modules.h"

namespace zelk::desktop {

// The whole of the program: builds the application, runs its event loop on the calling (main)
// thread and returns the process's exit status. A second start hands its arguments to the
// running instance and returns at once (with status 2 when they carry start options, which
// only a first start takes). `start`: the options of this start's command line, which the
// page is told of (config/start_options.h).
//
// Environment read at start (by the first instance only):
//   ZELK_DESKTOP_TEST=1        test mode: control lines on standard input ("close", "quit",
//                              "exit-answer yes|no", "tray <item id>", "snapshot <png path>",
//                              "snapshot-page <png path>", "snapshot-screen <png path>" (the
//                              whole screen, dialogs included), "visible?", "title?", "dialog?"
//                              (the open dialog's title, message and buttons), "refuse-next
//                              <command>" (the page's next call of that command fails, as a
//                              native failure would), and the
//                              lines acting as a person of control_lines.h: "click", "type", "read",
//                              "choose-files"), status lines on standard output, and an end
//                              after ZELK_DESKTOP_TIMEOUT_MS (default 60,000) whatever happens.
//   ZELK_DESKTOP_FIND_MS       in test mode only: how long "click", "type" and "read" wait for
//                              their element (default 10,000).
//   ZELK_DESKTOP_ASSETS_DIR    in test mode only: a folder served instead of the embedded page.
//   ZELK_DESKTOP_TEST_MINER_PID in test mode only: a process that stands for a running miner.
//   The overrides of test_overrides.h, in test mode only (the mining start's free-disk floor).
int RunApp(int argc, char** argv, SetupSteps setup_steps, StartOptions start = {});

}  // namespace zelk::desktop
