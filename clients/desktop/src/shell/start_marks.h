// The moments of the program's start, kept so that a test run can report where its start went:
// main entered, the application registered with GTK ready (its command line taken), the window
// and its web view made, the page's load asked (the call returned: WebKit starts the page's
// process and sets up its display inside it), and the steps after it on the same thread, which
// the page's first requests wait behind: the window shown, the setup after the window run, the
// tray made (or found absent). Each is taken once, on the main thread, in milliseconds of the
// wall clock as a page's performance.timeOrigin counts it.
#pragma once

#include <cstddef>
#include <string>

namespace zelk::desktop {

enum class StartMark {
  kMainEntered,
  kReady,
  kViewMade,
  kLoadAsked,
  kWindowShown,
  kSetupDone,
  kTrayDone,
};

// How many moments there are: one past the last.
inline constexpr size_t kStartMarkCount = static_cast<size_t>(StartMark::kTrayDone) + 1;

// Takes `mark`'s moment, unless it was taken already.
void MarkStart(StartMark mark);

// "start marks main=<ms> ready=<ms> view=<ms> loading=<ms> shown=<ms> setup=<ms> tray=<ms>", 0
// for a moment not taken.
std::string StartMarksLine();

}  // namespace zelk::desktop
